#include "runtime/idle_pool.h"

#include <system_error>
#include <thread>

#include "runtime/fork_generation.h"

namespace quenda::runtime {

Result<std::unique_ptr<IdlePool>, std::string> IdlePool::create(size_t threads) {
    std::unique_ptr<IdlePool> pool(new IdlePool());
    pool->fork_generation_ = fork_generation();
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

IdlePool::~IdlePool() {
    // In a forked child (an index opened before fork() and dropped after it)
    // the threads do not exist: their mutex may have been copied held, and
    // signalling their condition variable can wait for ever for the waiters
    // glibc recorded. Nothing is touched; the state stays alive, leaked,
    // through the copies the threads held when the process was forked.
    if (fork_generation_ != fork_generation()) return;
    stop();
}

void IdlePool::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
}

}  // namespace quenda::runtime
