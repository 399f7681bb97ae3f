#include "runtime/idle_pool.h"

#include <system_error>

namespace quenda::runtime {

Result<std::unique_ptr<IdlePool>, std::string> IdlePool::create(size_t threads) {
    std::unique_ptr<IdlePool> pool(new IdlePool());
    pool->threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        try {
            pool->threads_.emplace_back([p = pool.get()] {
                std::unique_lock lock(p->mutex_);
                p->wake_.wait(lock, [p] { return p->stopping_; });
            });
        } catch (const std::system_error& e) {
            // The destructor stops the threads started so far.
            return err(std::string("failed to spawn worker thread: ") + e.what());
        }
    }
    return pool;
}

IdlePool::~IdlePool() { stop(); }

void IdlePool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

}  // namespace quenda::runtime
