// Thread: a joinable thread, as std::thread, started with a stack of a size
// its starter chooses. std::thread takes the platform's default, the stack
// size limit (8 MiB on most systems): all of it address space, which a
// process under an address-space limit (RLIMIT_AS, as containers and batch
// schedulers set) pays for every thread, though the pools' threads need a
// small part of it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "error/result.h"

namespace quenda::runtime {

// Stacks of the runtime's threads: a blocking thread runs file-system calls
// and the engine code around them, an idle thread sleeps (the one that starts
// a pool's other threads starts them). Sanitizers need several times the room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr size_t kStackScale = 8;
#else
inline constexpr size_t kStackScale = 1;
#endif
#else
inline constexpr size_t kStackScale = 1;
#endif
inline constexpr size_t kBlockingThreadStack = (size_t{256} << 10) * kStackScale;
inline constexpr size_t kIdleThreadStack = (size_t{64} << 10) * kStackScale;

class Thread {
public:
    Thread() noexcept = default;

    // Starts `body` on a new thread with a stack of `stack_bytes` (raised to
    // the platform's minimum). When it cannot be started: the platform's
    // text ("Resource temporarily unavailable"), or "std::bad_alloc", static
    // texts, so that a failure under memory exhaustion can be told without
    // allocating.
    static Result<Thread, const char*> start(std::function<void()> body, size_t stack_bytes) noexcept;

    Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) { other.joinable_ = false; }
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A thread still joinable is detached: it goes on, and nothing waits for it.
    ~Thread();

    bool joinable() const noexcept { return joinable_; }
    void join() noexcept;
    void detach() noexcept;

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

}  // namespace quenda::runtime
