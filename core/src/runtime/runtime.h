// Runtime: the process's engine runtime. It owns idle worker threads and a
// pool of blocking threads on which every file-system call runs while the
// calling thread sleeps until the call is done.
//
// Engine operations are plain functions driven on the caller's thread; the
// only hand-off is run_blocking(), which parks the caller on an atomic until
// a blocking thread has run the task. A thread "enters" a runtime with
// EnterGuard; run_blocking() without an entered runtime runs the task inline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error/io_error.h"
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

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a blocking thread and waits for it. False when the task
    // could not be handed to any thread (it did not run).
    template <class F>
    bool run_blocking(F& task) {
        Task t{[](void* ctx) { (*static_cast<F*>(ctx))(); }, &task};
        return submit_and_wait(t);
    }

    size_t blocking_threads() const;

private:
    struct Task {
        void (*call)(void*);
        void* ctx;
        // Set by the runner, under mutex_, as its last touch of the task.
        std::atomic<bool> done{false};
    };

    Runtime() = default;
    bool submit_and_wait(Task& task);
    void blocking_loop();

    std::unique_ptr<IdlePool> workers_;
    size_t max_blocking_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Task*> queue_;
    std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
    std::vector<std::thread> blocking_;
    size_t idle_ = 0;      // threads waiting for work, spinning or asleep
    size_t sleeping_ = 0;  // of those, the ones asleep on wake_
    size_t waiters_ = 0;   // callers asleep on finished_
    bool stopping_ = false;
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

// Runs a file-system call on the current runtime's blocking pool (inline when
// no runtime is entered). A task that cannot be run gives Other
// "background task failed".
template <class F>
auto spawn_blocking(F&& f) -> decltype(f()) {
    using R = decltype(f());
    Runtime* rt = current();
    if (rt == nullptr) return f();
    std::optional<R> out;
    auto task = [&] { out.emplace(f()); };
    if (!rt->run_blocking(task) || !out)
        return err(IoError::fixed(IoErrorKind::Other, "background task failed"));
    return std::move(*out);
}

}  // namespace quenda::runtime
