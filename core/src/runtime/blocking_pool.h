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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "error/result.h"
#include "locks/mutex.h"
#include "locks/thread_annotations.h"
#include "runtime/thread.h"

namespace quenda::runtime {

// One call to run on the pool. It lives with its caller until waited for.
struct BlockingTask {
    enum Stage : uint8_t { kQueued, kRunning, kFinished };
    enum Outcome : uint8_t { kRan, kThrew, kNotRun };

    void (*call)(void*);
    void* ctx;
    // Advanced by the pool (see "Tasks" at BlockingPool). kFinished is the
    // pool's last touch of the task.
    std::atomic<uint8_t> stage{kQueued};
    // Written before the stage becomes kFinished.
    Outcome outcome = kRan;
    // Noted by submit() for wait(): whether a spinning thread was free to
    // take the task, and the CPU the caller handed it over on.
    bool spinner_free = false;
    int caller_cpu = -1;
    // Set by wait() on entry: the caller waits for the task, rather than
    // having handed it over ahead of need.
    std::atomic<bool> awaited{false};
};

// The pool's rules.
//
// Locking. mutex_ guards queue_, threads_, stopping_ and every plain counter
// (GUARDED_BY below; a clang build checks it). Atomics are read without it:
// unclaimed_ is written under it except by a claim, waiters_ is changed
// under it, bursts_ and the spin policy (policy_) are written by anyone.
//
// Counters, exact under mutex_: threads_ (started threads; it only grows,
// until the destructor), starting_ (starts under way, not yet in threads_;
// with threads_ it counts every thread that runs or will run loop(); a
// thread being started may already be idle, so idle_ <= threads_ +
// starting_, not threads_), idle_ (threads in idle()), spinning_ and
// sleeping_ (of those, the ones spinning and the ones asleep on wake_),
// queue_.size() == unclaimed_ +
// the claims not yet popped. Hints only: woken_ (notifications whose sleeper
// has not woken; it errs low, as a sleeper woken without cause also counts
// one off, which costs an extra wake-up, never a missing one), a task's
// spinner_free (a counted spinner may already have claimed another task) and
// awaited (its caller may start waiting just after the runner looked),
// bursts_, and the spin policy's atomics, among them the verdict of the
// probe that found a spinner descheduled (wait): they steer spinning only,
// never whether a task runs.
//
// Tasks. A task goes kQueued (in queue_) -> kRunning (popped, under mutex_,
// by the thread that claimed it) -> kFinished (stored by that thread after
// the call, before it takes mutex_ to signal), or kQueued -> kFinished with
// outcome kNotRun under mutex_ when no thread is left to run it. A thread
// claims a task by taking one off unclaimed_ (without the lock), then pops
// the front of queue_ under mutex_: the queue holds a task for every claim.
//
// No task waits for ever. Under mutex_, queue_ is empty or threads_ +
// starting_ > 0: submit() counts a start in the same section as it queues
// when there is no thread; a start that fails and leaves no thread and none
// starting finishes every queued task, whoever queued it, as not run; a
// thread ends only when stopping_ with no claim left. A thread sleeps only
// after a failed claim under mutex_, so a task queued later finds it in
// sleeping_; submit() wakes one unless another thread is running, being
// started, spinning or already notified, and every such thread claims again
// before it sleeps; a start that fails while tasks are queued, and threads
// sleep, wakes them all, since submit() may have counted on that thread.
//
// Waiter and runner. The waiter may return as soon as it sees kFinished:
// the runner touches nothing of the task after storing it, and signals
// through the pool's own finished_. A waiter that sleeps counts itself in
// waiters_ under mutex_ before it looks at the stage; the runner stores the
// stage before it looks at waiters_ (both sequentially consistent), so one
// of the two sees the other and a sleeper is always woken.
class BlockingPool {
public:
    // Starts a thread that runs `body`; the failure's text (or an exception)
    // when none could be started.
    using ThreadStarter = std::function<Result<Thread, const char*>(std::function<void()> body)>;

    // `spin_first`: whether to start out spinning (more than one CPU is
    // available); the pool finds out either way. `start_thread` defaults to
    // starting a Thread with a blocking thread's stack.
    BlockingPool(size_t max_threads, bool spin_first, ThreadStarter start_thread = nullptr);

    // Stops the threads once the queue is empty and joins them (and any
    // still being started).
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Has the pool hold at least `count` threads (at most the maximum),
    // starting the missing ones from this thread, one after another. A thread
    // that cannot be started ends it; the pool serves with the threads it has.
    void prestart(size_t count) EXCLUDES(mutex_);

    // Runs `task` on a pool thread and waits for it. False when it did not
    // run (no thread could be started for it) or the call threw; an
    // exception never leaves a pool thread.
    bool run(BlockingTask& task) EXCLUDES(mutex_);

    // Queues `tasks`, in order, and returns without waiting; false only when
    // the pool is stopping or out of memory (none queued, none to be waited
    // for). A thread is started for them only when there is none, or when
    // `may_grow` and a lone task would wait while every thread is busy. Each
    // task must stay alive, and be waited for, once this returns true; one
    // that no thread was left to run finishes without running.
    bool submit(std::span<BlockingTask* const> tasks, bool may_grow) EXCLUDES(mutex_);
    // Waits until a submitted task has finished; false when it threw or did
    // not run.
    bool wait(BlockingTask& task) EXCLUDES(mutex_);

    // Marks a burst: a caller that will hand over tasks in waves for a while
    // (a search's reads). While one is held, a few idle threads keep spinning
    // past their budget, so that the waves find them running, and one is
    // woken at once if none spins. release() ends the mark.
    void hold() EXCLUDES(mutex_);
    void release();

    size_t threads() const EXCLUDES(mutex_);
    // Of those, the ones asleep waiting for a task.
    size_t sleeping_threads() const EXCLUDES(mutex_);

private:
    // --- Mechanism: threads, queue, claims, sleep and wake, failed starts.
    void loop() EXCLUDES(mutex_);
    // Starts one thread outside the lock (counted in starting_ by the caller).
    bool spawn() EXCLUDES(mutex_);
    // Finishes every queued task as not run, with no thread left and none
    // starting.
    void abandon_queued() REQUIRES(mutex_);
    // Claims one unclaimed task, if there is one.
    bool try_claim();
    // Waits, spinning or asleep, until it has claimed a task (true) or the
    // pool stops with none left (false). Gives up mutex_ while it spins or
    // sleeps. `after_awaited`: the task this thread ran last had its caller
    // waiting.
    bool idle(bool after_awaited) REQUIRES(mutex_);
    enum class Seen { kTask, kDeadline, kCallerCpu };
    // Spins until it claims a task, `deadline` passes or this thread finds
    // itself on the caller's CPU.
    Seen await_task(std::chrono::steady_clock::time_point deadline);

    // --- Spin policy: whether a hand-off spins or sleeps (see the top).
    bool spin_after_task() REQUIRES(mutex_);
    bool spins_for_burst() const REQUIRES(mutex_);
    int note_caller_cpu();
    void found_running();
    void found_descheduled();

    const size_t max_threads_;
    const ThreadStarter start_thread_;

    mutable Mutex mutex_;
    CondVar wake_;      // idle threads asleep
    CondVar finished_;  // waiters asleep (see wait)
    CondVar started_;   // starting_ fell to 0
    std::deque<BlockingTask*> queue_ GUARDED_BY(mutex_);
    // Queued tasks no thread has claimed yet (see loop); claimed without the lock.
    std::atomic<size_t> unclaimed_{0};
    // Room for max_threads_, so adding one never throws.
    std::vector<Thread> threads_ GUARDED_BY(mutex_);
    size_t starting_ GUARDED_BY(mutex_) = 0;  // threads being started, not yet in threads_
    size_t idle_ GUARDED_BY(mutex_) = 0;      // threads waiting for work, spinning or asleep
    size_t spinning_ GUARDED_BY(mutex_) = 0;  // of those, the ones spinning
    size_t sleeping_ GUARDED_BY(mutex_) = 0;  // of those, the ones asleep on wake_
    size_t woken_ GUARDED_BY(mutex_) = 0;     // sleepers notified that have not woken yet
    std::atomic<size_t> waiters_{0};          // callers asleep on finished_ (see wait)
    bool stopping_ GUARDED_BY(mutex_) = false;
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
    uint32_t since_probe_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quenda::runtime
