// Runtime: the process's engine runtime. It owns idle worker threads and a
// pool of blocking threads on which every file-system call runs while the
// calling thread waits until the call is done.
//
// Engine operations are plain functions driven on the caller's thread; the
// only hand-off is run_blocking(), which waits until a blocking thread has
// run the task (BlockingPool says how). A thread "enters" a runtime with
// EnterGuard; run_blocking() without an entered runtime runs the task inline.
#pragma once

#include <cstddef>
#include <cstdint>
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
    };

    // Workers: one per available CPU; blocking threads started on demand.
    static Settings default_settings();
    static Result<std::unique_ptr<Runtime>, std::string> create(Settings settings);

    // Stops and joins the threads; in a forked child, leaves everything as it
    // is (see the definition).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a blocking thread and waits for it. False when the task
    // could not be handed to any thread (it did not run; always so in a
    // forked child) or it threw.
    template <class F>
    bool run_blocking(F& task) {
        if (!made_in_this_process()) return false;
        BlockingTask t{[](void* ctx) { (*static_cast<F*>(ctx))(); }, &task};
        return blocking_->run(t);
    }

    size_t blocking_threads() const { return blocking_->threads(); }

    // False in a process forked from the one that made this runtime: its
    // threads did not come along, so it can run nothing there.
    bool made_in_this_process() const noexcept;

private:
    Runtime() = default;

    uint64_t fork_generation_ = 0;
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
    if (!ran || !out) return err(IoError::fixed(IoErrorKind::Other, "background task failed"));
    return std::move(*out);
}

}  // namespace quenda::runtime
