#include "runtime/idle_pool.h"

#include <system_error>
#include <thread>

namespace quenda::runtime {

Result<std::unique_ptr<IdlePool>, std::string> IdlePool::create(size_t threads) {
    std::unique_ptr<IdlePool> pool(new IdlePool());
    for (size_t i = 0; i < threads; ++i) {
        try {
            std::thread([state = pool->state_] {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping; });
            }).detach();
            ++pool->size_;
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
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
}

}  // namespace quenda::runtime
