#include "runtime/blocking_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace quenda::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking thread that is on a CPU and spinning takes a new task within a
// microsecond or two; one that has not after kTakeSpin is not running.
constexpr auto kTakeSpin = std::chrono::microseconds(5);
// How long a caller spins for a task that a running thread has taken (a
// read on a warm page cache takes a few microseconds), and how long a
// blocking thread spins for the next task (the caller's work between two
// reads) before either sleeps.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kWorkerSpin = std::chrono::microseconds(100);
// The most hand-offs between two checks while spinning does not pay.
constexpr uint32_t kMaxProbeGap = 64;

// Spins until `ready` or the budget is spent. `yield_if` is asked now and
// then; when it says so the thread offers its CPU to others.
template <class Ready, class YieldIf>
bool spin_until(Ready ready, Clock::duration budget, YieldIf yield_if) {
    const auto start = Clock::now();
    for (unsigned i = 0;; ++i) {
        if (ready()) return true;
        if ((i & 7) == 7) {
            if (Clock::now() - start >= budget) return false;
            if (yield_if()) sched_yield();
        }
        __builtin_ia32_pause();
    }
}

template <class Ready>
bool spin_until(Ready ready, Clock::duration budget) {
    return spin_until(ready, budget, [] { return false; });
}

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, bool spin_first)
    : max_threads_(std::max<size_t>(max_threads, 1)), spin_(spin_first) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

bool BlockingPool::run(BlockingTask& task) {
    bool spinner_free = false;
    bool wake_one = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (idle_ == 0 && threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (...) {
                // Out of threads or memory: queue anyway when some thread
                // exists to serve the task.
            }
        }
        if (threads_.empty()) return false;
        caller_cpu_.store(sched_getcpu(), std::memory_order_relaxed);
        try {
            queue_.push_back(&task);
        } catch (...) {
            return false;
        }
        queued_.store(queue_.size(), std::memory_order_release);
        // A spinning thread takes the task by itself; only a sleeper needs waking.
        spinner_free = spinning_ >= queue_.size();
        wake_one = !spinner_free && sleeping_ > 0;
    }
    if (wake_one) wake_.notify_one();

    auto started = [&task] { return task.stage.load(std::memory_order_acquire) != BlockingTask::kQueued; };
    auto finished = [&task] { return task.stage.load(std::memory_order_acquire) == BlockingTask::kFinished; };
    bool spin = spin_.load(std::memory_order_relaxed);
    if (spinner_free) {
        spin = spin_until(started, kTakeSpin);
        if (spin) {
            found_running();
        } else {
            found_descheduled();
        }
    }
    // The task lives on this stack frame. Its runner stores kFinished under
    // the lock as its last touch of it, then signals through the pool's own
    // condition variable, so returning once kFinished is seen is safe.
    if (!(spin && spin_until(finished, kCallerSpin))) {
        std::unique_lock lock(mutex_);
        ++waiters_;
        finished_.wait(lock, finished);
        --waiters_;
        // Woken, this thread may have moved to another CPU.
        caller_cpu_.store(sched_getcpu(), std::memory_order_relaxed);
    }
    return !task.threw;
}

void BlockingPool::found_running() {
    if (misses_.load(std::memory_order_relaxed) != 0) misses_.store(0, std::memory_order_relaxed);
    if (!spin_.load(std::memory_order_relaxed)) spin_.store(true, std::memory_order_relaxed);
    if (probe_gap_.load(std::memory_order_relaxed) != 1) probe_gap_.store(1, std::memory_order_relaxed);
}

void BlockingPool::found_descheduled() {
    // One miss can be a blocking thread preempted by chance; two in a row
    // are not.
    if (misses_.fetch_add(1, std::memory_order_relaxed) == 0) return;
    spin_.store(false, std::memory_order_relaxed);
    uint32_t gap = probe_gap_.load(std::memory_order_relaxed);
    probe_gap_.store(std::min(gap * 2, kMaxProbeGap), std::memory_order_relaxed);
}

bool BlockingPool::spin_after_task() {
    if (spin_.load(std::memory_order_relaxed) || ++since_probe_ >= probe_gap_.load(std::memory_order_relaxed)) {
        since_probe_ = 0;
        return true;
    }
    return false;
}

void BlockingPool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            if (spin_after_task()) {
                ++spinning_;
                lock.unlock();
                // Sharing a CPU with the caller, the spin would keep the caller
                // from running until the budget is spent: offer the CPU.
                spin_until([this] { return queued_.load(std::memory_order_acquire) > 0; }, kWorkerSpin,
                           [this] { return sched_getcpu() == caller_cpu_.load(std::memory_order_relaxed); });
                lock.lock();
                --spinning_;
            }
            if (queue_.empty() && !stopping_) {
                ++sleeping_;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --sleeping_;
            }
            --idle_;
        }
        if (queue_.empty()) return;  // stopping with nothing left to run
        BlockingTask* task = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        task->stage.store(BlockingTask::kRunning, std::memory_order_release);
        lock.unlock();
        try {
            task->call(task->ctx);
        } catch (...) {
            // Reaching std::terminate from here would end the process; the
            // caller gets the failure instead, and this thread serves on.
            task->threw = true;
        }
        lock.lock();
        task->stage.store(BlockingTask::kFinished, std::memory_order_release);
        if (waiters_ > 0) finished_.notify_all();
    }
}

}  // namespace quenda::runtime
