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

// Spins until `ready` or the budget is spent.
template <class Ready>
bool spin_until(Ready ready, Clock::duration budget) {
    const auto start = Clock::now();
    for (unsigned i = 0;; ++i) {
        if (ready()) return true;
        if ((i & 7) == 7 && Clock::now() - start >= budget) return false;
        __builtin_ia32_pause();
    }
}

// Locks `mutex`, trying for a short while before sleeping on it: the other
// side of a hand-off holds it for a fraction of a microsecond, and a thread
// that sleeps on it costs a wake-up, which is what spinning saves.
void lock_soon(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock()) return;
        __builtin_ia32_pause();
    }
    lock.lock();
}

// Written only on a change: the line stays shared with the threads that read it.
void note_cpu(std::atomic<int>& where, int cpu) {
    if (where.load(std::memory_order_relaxed) != cpu) where.store(cpu, std::memory_order_relaxed);
}

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, bool spin_first)
    : max_threads_(std::max<size_t>(max_threads, 1)), policy_{spin_first} {
    threads_.reserve(max_threads_);
}

BlockingPool::~BlockingPool() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // A thread being started is joined with the others once it is in threads_.
        started_.wait(lock, [this] { return starting_ == 0; });
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::prestart(size_t count) {
    {
        std::lock_guard lock(mutex_);
        target_ = std::max(target_, std::min(count, max_threads_));
        if (stopping_ || threads_.size() + starting_ >= target_) return;
        ++starting_;
    }
    spawn(true);
}

void BlockingPool::continue_prestart() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || threads_.size() + starting_ >= target_) return;
        ++starting_;
    }
    spawn(true);
}

bool BlockingPool::spawn(bool grow_first) {
    // Outside the lock: a start takes tens of microseconds, during which
    // hand-offs go on.
    std::thread thread;
    try {
        thread = std::thread([this, grow_first] {
            if (grow_first) continue_prestart();
            loop();
        });
    } catch (...) {
        // Out of threads or memory: the pool serves with the threads it has.
    }
    const bool started = thread.joinable();
    {
        std::lock_guard lock(mutex_);
        if (started) threads_.push_back(std::move(thread));  // room was reserved
        if (--starting_ == 0) started_.notify_all();
    }
    return started;
}

bool BlockingPool::run(BlockingTask& task) {
    if (!submit(task)) return false;
    return wait(task);
}

bool BlockingPool::submit(BlockingTask& task) {
    bool wake_one = false;
    bool grow = false;
    {
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_soon(lock);
        if (stopping_) return false;
        const size_t have = threads_.size() + starting_;
        // A lone task with every thread busy gets a thread of its own; a
        // task queued behind others waits for the threads there are.
        grow = have == 0 || (idle_ == 0 && queue_.empty() && have < max_threads_);
        task.caller_cpu = note_caller_cpu();
        try {
            queue_.push_back(&task);
        } catch (...) {
            return false;
        }
        if (grow) ++starting_;
        queued_.store(queue_.size(), std::memory_order_release);
        // A spinning thread takes the task by itself; only a sleeper needs
        // waking, and only one not already woken for an earlier task.
        task.spinner_free = spinning_ >= queue_.size();
        wake_one = !task.spinner_free && sleeping_ > woken_;
        if (wake_one) ++woken_;
    }
    if (wake_one) wake_.notify_one();
    if (grow && !spawn(false)) {
        // Without any thread the task would wait for ever: take it back.
        std::lock_guard lock(mutex_);
        if (threads_.empty() && starting_ == 0) {
            auto it = std::find(queue_.begin(), queue_.end(), &task);
            if (it != queue_.end()) {
                queue_.erase(it);
                queued_.store(queue_.size(), std::memory_order_release);
                return false;
            }
        }
    }
    return true;
}

bool BlockingPool::wait(BlockingTask& task) {
    auto started = [&task] { return task.stage.load(std::memory_order_acquire) != BlockingTask::kQueued; };
    auto finished = [&task] { return task.stage.load(std::memory_order_acquire) == BlockingTask::kFinished; };
    // A blocking thread last seen on this CPU runs only once this thread stops.
    const bool shares_cpu = policy_.worker_cpu.load(std::memory_order_relaxed) == task.caller_cpu;
    bool spin = !shares_cpu && policy_.spin.load(std::memory_order_relaxed);
    if (task.spinner_free) {
        if (!shares_cpu && spin_until(started, kTakeSpin)) {
            found_running();
            spin = true;
        } else {
            found_descheduled();
            // Preempted on another CPU, the spinner may well be back within the spin.
            spin = !shares_cpu;
        }
    }
    // The task lives with its caller. Its runner stores kFinished under the
    // lock as its last touch of it, then signals through the pool's own
    // condition variable, so returning once kFinished is seen is safe.
    if (!finished() && !(spin && spin_until(finished, kCallerSpin))) {
        std::unique_lock lock(mutex_);
        ++waiters_;
        finished_.wait(lock, finished);
        --waiters_;
        note_caller_cpu();  // woken, this thread may have moved to another CPU
    }
    return !task.threw;
}

int BlockingPool::note_caller_cpu() {
    int cpu = sched_getcpu();
    note_cpu(policy_.caller_cpu, cpu);
    return cpu;
}

void BlockingPool::found_running() {
    if (policy_.misses.load(std::memory_order_relaxed) != 0) policy_.misses.store(0, std::memory_order_relaxed);
    if (!policy_.spin.load(std::memory_order_relaxed)) policy_.spin.store(true, std::memory_order_relaxed);
    if (policy_.probe_gap.load(std::memory_order_relaxed) != 1) policy_.probe_gap.store(1, std::memory_order_relaxed);
}

void BlockingPool::found_descheduled() {
    // One miss can be a blocking thread preempted by chance; two in a row
    // are not.
    if (policy_.misses.fetch_add(1, std::memory_order_relaxed) == 0) return;
    policy_.spin.store(false, std::memory_order_relaxed);
    uint32_t gap = policy_.probe_gap.load(std::memory_order_relaxed);
    policy_.probe_gap.store(std::min(gap * 2, kMaxProbeGap), std::memory_order_relaxed);
}

void BlockingPool::await_task() {
    const auto start = Clock::now();
    for (unsigned i = 0;; ++i) {
        if (queued_.load(std::memory_order_acquire) > 0) return;
        if ((i & 7) == 0) {
            const int cpu = sched_getcpu();
            note_cpu(policy_.worker_cpu, cpu);
            // On the caller's CPU the spin would keep the caller from running.
            if (cpu == policy_.caller_cpu.load(std::memory_order_relaxed)) return;
            if (Clock::now() - start >= kWorkerSpin) return;
        }
        __builtin_ia32_pause();
    }
}

bool BlockingPool::spin_after_task() {
    if (policy_.spin.load(std::memory_order_relaxed) ||
        ++since_probe_ >= policy_.probe_gap.load(std::memory_order_relaxed)) {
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
                await_task();
                lock_soon(lock);
                --spinning_;
            }
            if (queue_.empty() && !stopping_) {
                ++sleeping_;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --sleeping_;
                if (woken_ > 0) --woken_;
            }
            --idle_;
        }
        if (queue_.empty()) return;  // stopping with nothing left to run
        BlockingTask* task = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        task->stage.store(BlockingTask::kRunning, std::memory_order_release);
        // Tasks handed over together: wake the next sleeper here rather than
        // have the caller wake one for each.
        const bool wake_next = queue_.size() > spinning_ + woken_ && sleeping_ > woken_;
        if (wake_next) ++woken_;
        lock.unlock();
        if (wake_next) wake_.notify_one();
        try {
            task->call(task->ctx);
        } catch (...) {
            // Reaching std::terminate from here would end the process; the
            // caller gets the failure instead, and this thread serves on.
            task->threw = true;
        }
        note_cpu(policy_.worker_cpu, sched_getcpu());
        lock_soon(lock);
        task->stage.store(BlockingTask::kFinished, std::memory_order_release);
        if (waiters_ > 0) finished_.notify_all();
    }
}

}  // namespace quenda::runtime
