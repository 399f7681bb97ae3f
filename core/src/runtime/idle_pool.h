// IdlePool: a fixed number of threads that start at once and wait until the
// pool is dropped. The runtime's workers and the index's worker pool are such
// pools: they exist, sized from the CPU count, and are given no work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error/result.h"

namespace quenda::runtime {

class IdlePool {
public:
    // Starts exactly `threads` threads; a thread that cannot be started fails
    // the whole pool with the platform's text (threads already started stop).
    static Result<std::unique_ptr<IdlePool>, std::string> create(size_t threads);

    ~IdlePool();
    IdlePool(const IdlePool&) = delete;
    IdlePool& operator=(const IdlePool&) = delete;

    size_t size() const noexcept { return threads_.size(); }

private:
    IdlePool() = default;
    void stop();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quenda::runtime
