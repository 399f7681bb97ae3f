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
// A blocking thread spins for the next task only after one that its caller
// was waiting for: a caller that hands reads over ahead of need (an index
// opening many segments) waits for none of them, the next comes only after
// the caller's own work, and a sleeper woken then is soon enough.
// A spinning blocking thread that does not take a new task at once has lost
// its CPU to other work (every CPU busy); after two such misses in a row the
// pool sleeps and wakes on every hand-off, and spins again now and then, after
// a growing number of hand-offs, to find out whether spinning pays again.
//
// A caller may also hand over several tasks before it waits for the first
// (submit, then wait for each): they run side by side on the threads there
// are. A thread is started on the caller's behalf only for a task that would
// otherwise wait alone; more come from prestart() (the runtime calls it from
// a thread of its own). A caller that hands tasks over in waves marks the
// burst (hold): through it two threads spin rather than one, so that the
// waves find them running. Threads claim a task by an atomic count before
// they take the lock to pop it, so spinners do not crowd the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quenda::runtime {

// One call to run on the pool. It lives with its caller until waited for.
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
    // Set by wait() on entry: the caller waits for the task, rather than
    // having handed it over ahead of need.
    std::atomic<bool> awaited{false};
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

    // Has the pool hold at least `count` threads (at most the maximum),
    // starting the missing ones from this thread, one after another. A thread
    // that cannot be started ends it; the pool serves with the threads it has.
    void prestart(size_t count);

    // Runs `task` on a pool thread and waits for it. False when no thread
    // could take it (it did not run) or the call threw; an exception never
    // leaves a pool thread.
    bool run(BlockingTask& task);

    // Queues `tasks`, in order, and returns without waiting; false when no
    // thread could take them (none will run, and none may be waited for). A
    // thread is started for them only when there is none, or when `may_grow`
    // and a lone task would wait while every thread is busy. Each task must
    // stay alive, and be waited for, once this returns true.
    bool submit(std::span<BlockingTask* const> tasks, bool may_grow);
    // Waits until a submitted task has run; false when it threw.
    bool wait(BlockingTask& task);

    // Marks a burst: a caller that will hand over tasks in waves for a while
    // (a search's reads). While one is held, a few idle threads keep spinning
    // past their budget, so that the waves find them running, and one is
    // woken at once if none spins. release() ends the mark.
    void hold();
    void release();

    size_t threads() const;

private:
    void loop();
    // Starts one thread outside the lock (counted in starting_ by the caller).
    bool spawn();
    bool spin_after_task();        // under mutex_
    bool spins_for_burst() const;  // under mutex_
    // Claims one unclaimed task, if there is one.
    bool try_claim();
    // Waits, spinning or asleep, until it has claimed a task (true) or the
    // pool stops with none left (false); under mutex_.
    // `after_awaited`: the task this thread ran last had its caller waiting.
    bool idle(std::unique_lock<std::mutex>& lock, bool after_awaited);
    enum class Seen { kTask, kDeadline, kCallerCpu };
    // Spins until it claims a task, `deadline` passes or this thread finds
    // itself on the caller's CPU.
    Seen await_task(std::chrono::steady_clock::time_point deadline);
    int note_caller_cpu();
    void found_running();
    void found_descheduled();

    const size_t max_threads_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::condition_variable started_;  // starting_ fell to 0
    std::deque<BlockingTask*> queue_;
    // Queued tasks no thread has claimed yet (see loop); claimed without the lock.
    std::atomic<size_t> unclaimed_{0};
    std::vector<std::thread> threads_;  // room for max_threads_, so adding one never throws
    size_t starting_ = 0;               // threads being started, not yet in threads_
    size_t idle_ = 0;                   // threads waiting for work, spinning or asleep
    size_t spinning_ = 0;               // of those, the ones spinning
    size_t sleeping_ = 0;               // of those, the ones asleep on wake_
    size_t woken_ = 0;                  // sleepers notified that have not woken yet
    std::atomic<size_t> waiters_{0};    // callers asleep on finished_ (see wait)
    bool stopping_ = false;
    std::atomic<size_t> bursts_{0};  // bursts held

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
