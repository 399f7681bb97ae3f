// IdlePool: a fixed number of threads that start at once and wait until the
// pool is dropped. The runtime's workers and the index's worker pool are such
// pools: they exist, sized from the CPU count, and are given no work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "error/result.h"

namespace quenda::runtime {

class IdlePool {
public:
    // Starts exactly `threads` threads; a thread that cannot be started fails
    // the whole pool with the platform's text (threads already started stop).
    static Result<std::unique_ptr<IdlePool>, std::string> create(size_t threads);

    // Tells the threads to stop. They are not waited for: they hold nothing
    // but their shared wake-up state, so dropping a pool (and the index that
    // owns it) does not wait for the scheduler to run every thread once more.
    // In a forked child the pool is left alone (see the definition).
    ~IdlePool();
    IdlePool(const IdlePool&) = delete;
    IdlePool& operator=(const IdlePool&) = delete;

    size_t size() const noexcept { return size_; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
    };

    IdlePool() = default;
    void stop();

    std::shared_ptr<State> state_ = std::make_shared<State>();
    size_t size_ = 0;
    uint64_t fork_generation_ = 0;
};

}  // namespace quenda::runtime
