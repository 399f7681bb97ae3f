#include "runtime/blocking_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <span>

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
// Threads spinning at once during a burst: enough to take its reads side by
// side, few enough not to crowd out the caller, which on a busy machine would
// lose its CPU to the threads that wait for it.
constexpr size_t kMaxSpinners = 2;
// Unclaimed tasks for which a thread that takes one wakes a sleeper to help.
constexpr size_t kWakeBacklog = 8;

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

// Written only on a change: the line stays shared with the threads that read it.
void note_cpu(std::atomic<int>& where, int cpu) {
    if (where.load(std::memory_order_relaxed) != cpu) where.store(cpu, std::memory_order_relaxed);
}

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, bool spin_first, ThreadStarter start_thread)
    : max_threads_(std::max<size_t>(max_threads, 1)),
      start_thread_(
          start_thread
              ? std::move(start_thread)
              : [](std::function<void()> body) { return Thread::start(std::move(body), kBlockingThreadStack); }),
      policy_{spin_first} {
    threads_.reserve(max_threads_);
}

BlockingPool::~BlockingPool() {
    std::vector<Thread> threads;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // A thread being started is joined with the others once it is in threads_.
        while (starting_ != 0) started_.wait(mutex_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
}

size_t BlockingPool::threads() const {
    MutexLock lock(mutex_);
    return threads_.size();
}

size_t BlockingPool::sleeping_threads() const {
    MutexLock lock(mutex_);
    return sleeping_;
}

void BlockingPool::prestart(size_t count) {
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (stopping_ || threads_.size() + starting_ >= std::min(count, max_threads_)) return;
            ++starting_;
        }
        if (!spawn()) return;
    }
}

bool BlockingPool::spawn() {
    // Outside the lock: a start takes tens of microseconds, during which
    // hand-offs go on.
    Thread thread;
    try {
        if (auto started = start_thread_([this] { loop(); })) thread = std::move(*started);
    } catch (...) {
        // Out of threads or memory: the pool serves with the threads it has.
    }
    const bool started = thread.joinable();
    MutexLock lock(mutex_);
    if (started) threads_.push_back(std::move(thread));  // room was reserved
    if (--starting_ == 0) started_.notify_all();
    if (!started) {
        if (threads_.empty() && starting_ == 0) {
            // The last start under way failed with no thread there: nothing
            // will ever run what is queued, whoever queued it.
            abandon_queued();
        } else if (unclaimed_.load(std::memory_order_relaxed) > 0 && sleeping_ > 0) {
            // submit() counted this thread as one to come and woke no
            // sleeper for what it queued meanwhile: the sleepers take it.
            wake_.notify_all();
        }
    }
    return started;
}

void BlockingPool::abandon_queued() {
    if (queue_.empty()) return;
    // No thread exists to have claimed any of them.
    unclaimed_.store(0, std::memory_order_relaxed);
    for (BlockingTask* task : queue_) {
        task->outcome = BlockingTask::kNotRun;
        task->stage.store(BlockingTask::kFinished);  // the last touch of the task
    }
    queue_.clear();
    if (waiters_.load() > 0) finished_.notify_all();
}

bool BlockingPool::run(BlockingTask& task) {
    task.awaited.store(true, std::memory_order_relaxed);  // before a quick task can end
    BlockingTask* one = &task;
    if (!submit(std::span(&one, 1), true)) return false;
    return wait(task);
}

bool BlockingPool::submit(std::span<BlockingTask* const> tasks, bool may_grow) {
    if (tasks.empty()) return true;
    bool wake_one = false;
    bool grow = false;
    {
        MutexLock lock(mutex_, MutexLock::Soon{});
        if (stopping_) return false;
        const size_t have = threads_.size() + starting_;
        // A lone task with every thread busy gets a thread of its own; a
        // task queued behind others, or one of a burst, waits for the
        // threads there are.
        grow = have == 0 || (may_grow && tasks.size() == 1 && idle_ == 0 && queue_.empty() && have < max_threads_);
        const int cpu = note_caller_cpu();
        size_t pushed = 0;
        const size_t unclaimed = unclaimed_.load(std::memory_order_relaxed);
        try {
            for (BlockingTask* task : tasks) {
                task->caller_cpu = cpu;
                queue_.push_back(task);
                ++pushed;
                // A spinning thread takes the task by itself.
                task->spinner_free = spinning_ >= unclaimed + pushed;
            }
        } catch (...) {
            while (pushed-- > 0) queue_.pop_back();
            return false;
        }
        if (grow) ++starting_;
        unclaimed_.fetch_add(tasks.size(), std::memory_order_release);
        // Only a sleeper needs waking, one at a time: a thread that takes a
        // task from a long backlog wakes the next (loop), which keeps
        // wake-ups, system calls of microseconds, off the caller. A burst
        // wakes none while a thread runs or spins: it comes back for the task
        // sooner than a sleeper wakes.
        // A thread being started may be idle before spawn() adds it to
        // threads_; it is still counted in starting_.
        const size_t active = spinning_ + (threads_.size() + starting_ - idle_);
        wake_one = !tasks.back()->spinner_free && woken_ == 0 && sleeping_ > 0 && (may_grow || active == 0);
        if (wake_one) ++woken_;
    }
    if (wake_one) wake_.notify_one();
    // A failed start that leaves no thread finishes the tasks as not run.
    if (grow) (void)spawn();
    return true;
}

bool BlockingPool::wait(BlockingTask& task) {
    task.awaited.store(true, std::memory_order_relaxed);
    auto started = [&task] { return task.stage.load(std::memory_order_acquire) != BlockingTask::kQueued; };
    auto finished = [&task] { return task.stage.load(std::memory_order_acquire) == BlockingTask::kFinished; };
    // A blocking thread last seen on this CPU runs only once this thread stops.
    const bool shares_cpu = policy_.worker_cpu.load(std::memory_order_relaxed) == task.caller_cpu;
    bool spin = !shares_cpu && policy_.spin.load(std::memory_order_relaxed);
    // A task waited for after others of its burst may long have been taken;
    // only one found still queued tells whether a spinner was there to take it.
    if (task.spinner_free && !started()) {
        if (!shares_cpu && spin_until(started, kTakeSpin)) {
            found_running();
            spin = true;
        } else {
            found_descheduled();
            // Preempted on another CPU, the spinner may well be back within the spin.
            spin = !shares_cpu;
        }
    }
    // The task lives with its caller. Its runner stores kFinished as its
    // last touch of it, then signals through the pool's own condition
    // variable, so returning once kFinished is seen is safe. A sleeper counts
    // itself in waiters_ before it looks at the stage, the runner stores the
    // stage before it looks at waiters_ (both sequentially consistent): one of
    // the two sees the other, so a sleeper is always woken.
    if (!finished() && !(spin && spin_until(finished, kCallerSpin))) {
        MutexLock lock(mutex_);
        waiters_.fetch_add(1);
        while (task.stage.load() != BlockingTask::kFinished) finished_.wait(mutex_);
        waiters_.fetch_sub(1);
        note_caller_cpu();  // woken, this thread may have moved to another CPU
    }
    return task.outcome == BlockingTask::kRan;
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

bool BlockingPool::try_claim() {
    size_t n = unclaimed_.load(std::memory_order_relaxed);
    while (n > 0) {
        if (unclaimed_.compare_exchange_weak(n, n - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

BlockingPool::Seen BlockingPool::await_task(Clock::time_point deadline) {
    for (unsigned i = 0;; ++i) {
        if (unclaimed_.load(std::memory_order_relaxed) > 0 && try_claim()) return Seen::kTask;
        if ((i & 7) == 0) {
            const int cpu = sched_getcpu();
            note_cpu(policy_.worker_cpu, cpu);
            // On the caller's CPU the spin would keep the caller from running.
            if (cpu == policy_.caller_cpu.load(std::memory_order_relaxed)) return Seen::kCallerCpu;
            if (Clock::now() >= deadline) return Seen::kDeadline;
        }
        __builtin_ia32_pause();
    }
}

void BlockingPool::hold() {
    bursts_.fetch_add(1, std::memory_order_relaxed);
    // Have a thread spinning by the time the burst's first task comes,
    // unless the threads were last seen on this CPU, where one would only
    // wait for this thread to stop.
    bool wake_one = false;
    {
        MutexLock lock(mutex_, MutexLock::Soon{});
        const int cpu = note_caller_cpu();
        wake_one =
            spinning_ == 0 && woken_ == 0 && sleeping_ > 0 && policy_.worker_cpu.load(std::memory_order_relaxed) != cpu;
        if (wake_one) ++woken_;
    }
    if (wake_one) wake_.notify_one();
}

void BlockingPool::release() { bursts_.fetch_sub(1, std::memory_order_relaxed); }

bool BlockingPool::spins_for_burst() const {
    return bursts_.load(std::memory_order_relaxed) > 0 && spinning_ < kMaxSpinners;
}

bool BlockingPool::idle(bool after_awaited) {
    // One thread spins for the next task handed over alone, after one its
    // caller was waiting for; during a burst a few do.
    bool spin = (after_awaited && spinning_ == 0 && spin_after_task()) || spins_for_burst();
    for (;;) {
        if (try_claim()) return true;
        if (stopping_) return false;
        if (spin) {
            // Spins for its whole budget: tasks handed over together come one
            // after another, and a sleeper takes tens of microseconds to wake.
            // During a burst the budget is renewed for a few threads. Tasks
            // are claimed without the lock, so spinners do not crowd it.
            auto deadline = Clock::now() + kWorkerSpin;
            ++spinning_;
            mutex_.unlock();
            Seen seen;
            for (;;) {
                seen = await_task(deadline);
                if (seen != Seen::kDeadline) break;
                mutex_.lock_soon();
                --spinning_;
                const bool renew = !stopping_ && spins_for_burst();
                ++spinning_;
                mutex_.unlock();
                if (!renew) break;
                deadline = Clock::now() + kWorkerSpin;
            }
            mutex_.lock_soon();
            --spinning_;
            if (seen == Seen::kTask) return true;
            spin = false;
            continue;
        }
        ++sleeping_;
        wake_.wait(mutex_);
        --sleeping_;
        // Every wake ends a notification, also one whose task another
        // thread took first.
        if (woken_ > 0) --woken_;
        // Woken for a burst without a task yet: spin for it.
        spin = unclaimed_.load(std::memory_order_relaxed) == 0 && spins_for_burst();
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
    mutex_.lock();
    bool after_awaited = true;  // spins for the first task as after any
    for (;;) {
        // A task is taken by claiming it first (one of unclaimed_), then
        // popping the front of the queue, which holds at least one task per
        // claim not yet popped.
        if (!try_claim()) {
            ++idle_;
            const bool claimed = idle(after_awaited);
            --idle_;
            if (!claimed) break;  // stopping with nothing left to run
        }
        BlockingTask* task = queue_.front();
        queue_.pop_front();
        task->stage.store(BlockingTask::kRunning, std::memory_order_release);
        // Many tasks handed over together: wake a sleeper to help, here
        // rather than on the caller. Only for a backlog longer than a wake-up
        // takes to serve: the tasks are reads of microseconds, a wake-up takes
        // tens of them and a system call on each side.
        const bool wake_next =
            unclaimed_.load(std::memory_order_relaxed) >= kWakeBacklog + spinning_ + woken_ && sleeping_ > woken_;
        if (wake_next) ++woken_;
        mutex_.unlock();
        if (wake_next) wake_.notify_one();
        try {
            task->call(task->ctx);
        } catch (...) {
            // Reaching std::terminate from here would end the process; the
            // caller gets the failure instead, and this thread serves on.
            task->outcome = BlockingTask::kThrew;
        }
        note_cpu(policy_.worker_cpu, sched_getcpu());
        after_awaited = task->awaited.load(std::memory_order_relaxed);
        task->stage.store(BlockingTask::kFinished);  // the last touch of the task (see wait)
        mutex_.lock_soon();
        if (waiters_.load() > 0) finished_.notify_all();
    }
    mutex_.unlock();
}

}  // namespace quenda::runtime
