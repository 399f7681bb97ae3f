// Runtime: the process's engine runtime. It owns idle worker threads and a
// pool of blocking threads on which every file-system call runs while the
// calling thread waits until the call is done.
//
// Engine operations are plain functions driven on the caller's thread; the
// only hand-off is to the blocking pool. The engine's file-system calls go
// through spawn_blocking(), which waits until a blocking thread has run the
// call (BlockingPool says how), and BlockingCall, which hands one over to be
// waited for later, so that several run side by side. Both use the runtime
// the calling thread has entered with EnterGuard, and run the call inline on
// this thread when it has entered none. Runtime's own run_blocking() and
// submit_blocking() are what they call on an entered runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "error/io_error.h"
#include "runtime/blocking_pool.h"
#include "runtime/idle_pool.h"

namespace quenda::runtime {

class Runtime {
public:
    struct Settings {
        size_t worker_threads;        // idle scheduler threads
        size_t max_blocking_threads;  // upper bound of the blocking pool
        // Blocking threads started in the background at creation, for calls
        // handed over together; others start on demand.
        size_t prestarted_blocking_threads = 0;
        size_t cpus = 0;  // the CPUs available; 0: count them
        // How blocking threads start; null: as std::threads (tests make starts fail).
        BlockingPool::ThreadStarter start_blocking_thread = nullptr;
    };

    // Workers: one per available CPU; blocking threads started on demand,
    // and a few in the background for calls that run side by side.
    static Settings default_settings();

    // Makes a runtime and waits until its workers have started; fails with
    // the platform's text when one cannot be started.
    static Result<std::unique_ptr<Runtime>, std::string> create(Settings settings);

    // Makes a runtime whose workers start in the background: the caller
    // starts one thread, not one per worker. It is usable at once; whether
    // its workers all started is told by join_workers().
    static std::unique_ptr<Runtime> start(Settings settings);
    Result<void, std::string> join_workers() { return workers_->join(); }

    // Stops and joins the threads; in a forked child, leaves everything as it
    // is (see the definition).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a blocking thread and waits for it. False when it did
    // not run (no blocking thread could be started for it; always so in a
    // forked child) or it threw.
    template <class F>
    bool run_blocking(F& task) {
        if (!made_in_this_process()) return false;
        BlockingTask t{[](void* ctx) { (*static_cast<F*>(ctx))(); }, &task};
        return blocking_->run(t);
    }

    // Hands `task` to a blocking thread without waiting; false when it
    // cannot be handed over (always so in a forked child). A true return
    // must be followed by wait_blocking() before the task goes away.
    // Tasks handed over together run on the threads there are (prestarted);
    // a thread is started for them only when there is none.
    bool submit_blocking(BlockingTask& task) {
        BlockingTask* one = &task;
        return made_in_this_process() && blocking_->submit(std::span(&one, 1), false);
    }
    // Waits for a submitted task; false when it threw or did not run (no
    // blocking thread could be started for it).
    bool wait_blocking(BlockingTask& task) { return blocking_->wait(task); }

    // Marks a burst of calls handed over in waves (BlockingPool::hold).
    void hold_blocking() {
        if (made_in_this_process()) blocking_->hold();
    }
    void release_blocking() {
        if (made_in_this_process()) blocking_->release();
    }

    size_t blocking_threads() const { return blocking_->threads(); }
    size_t cpus() const noexcept { return cpus_; }

    // False in a process forked from the one that made this runtime: its
    // threads did not come along, so it can run nothing there.
    bool made_in_this_process() const noexcept;

private:
    Runtime() = default;

    uint64_t fork_generation_ = 0;
    size_t cpus_ = 1;
    std::unique_ptr<IdlePool> workers_;
    std::unique_ptr<BlockingPool> blocking_;
};

// The runtime entered by this thread, or null.
Runtime* current() noexcept;

// Makes `rt` this thread's current runtime for the guard's lifetime.
class EnterGuard {
public:
    explicit EnterGuard(Runtime& rt) noexcept;
    ~EnterGuard();
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;

private:
    Runtime* previous_;
};

// Runs `task` on this thread; false when it threw.
template <class F>
bool run_inline(F& task) noexcept {
    try {
        task();
        return true;
    } catch (...) {
        return false;
    }
}

// The failure of a blocking call that could not run or threw.
inline IoError background_task_failed() { return IoError::fixed(IoErrorKind::Other, "background task failed"); }

// Runs a file-system call on the current runtime's blocking pool (inline when
// no runtime is entered). A task that cannot be run, or that throws (memory
// exhausted by a buffer the size of a huge file, say), gives Other
// "background task failed".
template <class F>
auto spawn_blocking(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::optional<R> out;
    auto task = [&] { out.emplace(f()); };
    Runtime* rt = current();
    bool ran = rt != nullptr ? rt->run_blocking(task) : run_inline(task);
    if (!ran || !out) return err(background_task_failed());
    return std::move(*out);
}

// Holds a burst on the current runtime's blocking pool for its lifetime (see
// BlockingPool::hold); nothing without an entered runtime.
class BlockingBurst {
public:
    BlockingBurst() : runtime_(current()) {
        if (runtime_ != nullptr) runtime_->hold_blocking();
    }
    ~BlockingBurst() {
        if (runtime_ != nullptr) runtime_->release_blocking();
    }
    BlockingBurst(const BlockingBurst&) = delete;
    BlockingBurst& operator=(const BlockingBurst&) = delete;

private:
    Runtime* runtime_;
};

// A file-system call handed to the current runtime's blocking pool when made,
// and waited for by wait(); run inline at once when no runtime is entered.
// Calls made one after another run side by side on the pool's threads. It
// refers to itself while the pool holds it, so it does not move; dropping it
// waits for a call that was handed over. A call that cannot be run, or that
// throws, gives Other "background task failed", as spawn_blocking does.
template <class R>
class BlockingCall {
public:
    template <class F>
    explicit BlockingCall(F&& f) : fn_(std::forward<F>(f)), task_{&BlockingCall::run, this} {
        runtime_ = current();
        if (runtime_ == nullptr) {
            auto call = [this] { run(this); };
            (void)run_inline(call);
        } else if (!runtime_->submit_blocking(task_)) {
            runtime_ = nullptr;  // nothing to wait for
        }
    }

    ~BlockingCall() {
        if (runtime_ != nullptr) (void)runtime_->wait_blocking(task_);
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // Whether the call has run (wait() would not wait).
    bool ready() const noexcept {
        return runtime_ == nullptr || task_.stage.load(std::memory_order_acquire) == BlockingTask::kFinished;
    }

    // The call's result; to be taken once.
    R wait() {
        bool failed = false;
        if (runtime_ != nullptr) {
            failed = !runtime_->wait_blocking(task_);
            runtime_ = nullptr;
        }
        if (failed || !out_) return err(background_task_failed());
        return std::move(*out_);
    }

private:
    static void run(void* self) {
        auto* call = static_cast<BlockingCall*>(self);
        call->out_.emplace(call->fn_());
    }

    std::function<R()> fn_;
    std::optional<R> out_;
    BlockingTask task_;
    Runtime* runtime_ = nullptr;  // while a handed-over call is not yet waited for
};

}  // namespace quenda::runtime
