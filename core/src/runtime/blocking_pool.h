// BlockingPool: the threads on which file-system calls run while the calling
// thread waits. Threads start on demand, up to a maximum, and stay.
//
// A hand-off costs what waking a sleeping thread costs, tens of microseconds
// on a virtual machine with idle CPUs: more than a file read on a warm page
// cache. Where the caller and a blocking thread run on different CPUs at the
// same time, both therefore spin for a short while instead of sleeping: the
// caller until its task is done, a blocking thread until the next task comes.
// Where they share a CPU, a spinner only keeps the other from running. So
// each side records the CPU it last ran on, and neither spins while the other
// was last seen on its own CPU (one CPU, or a thread placed beside the
// caller): such a hand-off sleeps and wakes, on one CPU a plain switch.
// A spinning blocking thread that does not take a new task at once has lost
// its CPU to other work (every CPU busy); after two such misses in a row the
// pool sleeps and wakes on every hand-off, and spins again now and then, after
// a growing number of hand-offs, to find out whether spinning pays again.
//
// A caller may also hand over several tasks before it waits for the first
// (submit, then wait for each): they run side by side on the threads there
// are. A thread is started on the caller's behalf only for a task that would
// otherwise wait alone; more threads come from prestart(), which starts them
// in the background, each new thread starting the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quenda::runtime {

// One call to run on the pool. It lives on the caller's stack for the wait.
struct BlockingTask {
    enum Stage : uint8_t { kQueued, kRunning, kFinished };

    void (*call)(void*);
    void* ctx;
    // Advanced by the runner; kFinished, stored under the pool's mutex, is
    // its last touch of the task.
    std::atomic<uint8_t> stage{kQueued};
    // The call threw; written before the stage becomes kFinished.
    bool threw = false;
    // Noted by submit() for wait(): whether a spinning thread was free to
    // take the task, and the CPU the caller handed it over on.
    bool spinner_free = false;
    int caller_cpu = -1;
};

class BlockingPool {
public:
    // `spin_first`: whether to start out spinning (more than one CPU is
    // available); the pool finds out either way.
    BlockingPool(size_t max_threads, bool spin_first);

    // Stops the threads once the queue is empty and joins them (and any
    // still being started).
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Has the pool hold at least `count` threads (at most the maximum): this
    // thread starts the first one missing, and each new thread starts the
    // next before it serves. A thread that cannot be started ends the chain;
    // the pool serves with the threads it has.
    void prestart(size_t count);

    // Runs `task` on a pool thread and waits for it. False when no thread
    // could take it (it did not run) or the call threw; an exception never
    // leaves a pool thread.
    bool run(BlockingTask& task);

    // Queues `task` and returns without waiting; false when no thread could
    // take it (it will not run, and must not be waited for). A task queued
    // behind others waits for the threads there are rather than start one.
    // The task must stay alive, and be waited for, once this returns true.
    bool submit(BlockingTask& task);
    // Waits until a submitted task has run; false when it threw.
    bool wait(BlockingTask& task);

    size_t threads() const;

private:
    void loop();
    // Starts one thread outside the lock (counted in starting_ by the
    // caller); the new thread continues prestart's chain, then serves.
    bool spawn(bool grow_first);
    void continue_prestart();
    bool spin_after_task();  // under mutex_
    // Spins until a task is queued, the budget is spent or this thread finds
    // itself on the caller's CPU.
    void await_task();
    int note_caller_cpu();
    void found_running();
    void found_descheduled();

    const size_t max_threads_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::condition_variable started_;  // starting_ fell to 0
    std::deque<BlockingTask*> queue_;
    std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
    std::vector<std::thread> threads_;  // room for max_threads_, so adding one never throws
    size_t starting_ = 0;  // threads being started, not yet in threads_
    size_t target_ = 0;    // the threads prestart() asked for
    size_t idle_ = 0;      // threads waiting for work, spinning or asleep
    size_t spinning_ = 0;  // of those, the ones spinning
    size_t sleeping_ = 0;  // of those, the ones asleep on wake_
    size_t woken_ = 0;     // sleepers notified that have not woken yet
    size_t waiters_ = 0;   // callers asleep on finished_
    bool stopping_ = false;

    // Read on every hand-off, written seldom: kept off the lines that the
    // queue and the mutex move between CPUs. Written by callers without the lock.
    struct alignas(64) Policy {
        // Spinning pays: the last check found a blocking thread on a CPU.
        std::atomic<bool> spin;
        // While not spinning, a blocking thread spins after every probe_gap-th
        // task anyway, so that a caller can check again; the gap doubles after
        // each failed check.
        std::atomic<uint32_t> probe_gap{1};
        // Checks in a row that found the spinning thread not running.
        std::atomic<uint32_t> misses{0};
        // The CPU the last caller ran on when it handed over its task or woke,
        // and the one a blocking thread last ran a task or spun on.
        std::atomic<int> caller_cpu{-1};
        std::atomic<int> worker_cpu{-1};
    };
    Policy policy_;
    uint32_t since_probe_ = 0;  // under mutex_
};

}  // namespace quenda::runtime
