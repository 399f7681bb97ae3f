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
};

class BlockingPool {
public:
    // `spin_first`: whether to start out spinning (more than one CPU is
    // available); the pool finds out either way.
    BlockingPool(size_t max_threads, bool spin_first);

    // Stops the threads once the queue is empty and joins them.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `task` on a pool thread and waits for it. False when no thread
    // could take it (it did not run) or the call threw; an exception never
    // leaves a pool thread.
    bool run(BlockingTask& task);

    size_t threads() const;

private:
    void loop();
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
    std::deque<BlockingTask*> queue_;
    std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
    std::vector<std::thread> threads_;
    size_t idle_ = 0;      // threads waiting for work, spinning or asleep
    size_t spinning_ = 0;  // of those, the ones spinning
    size_t sleeping_ = 0;  // of those, the ones asleep on wake_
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
