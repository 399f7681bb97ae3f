#include "runtime/idle_pool.h"

#include <system_error>
#include <thread>

#include "runtime/fork_generation.h"

namespace quenda::runtime {
namespace {

// The threads of the subtree rooted at `index` in a tree of `size` threads
// where thread i starts threads 2i+1 and 2i+2.
size_t subtree_size(size_t index, size_t size) {
    size_t count = 0;
    for (size_t first = index, width = 1; first < size; first = 2 * first + 1, width *= 2)
        count += std::min(width, size - first);
    return count;
}

}  // namespace

void IdlePool::start_thread(const std::shared_ptr<State>& state, size_t index) {
    try {
        std::thread([state, index] {
            for (size_t child : {2 * index + 1, 2 * index + 2}) {
                if (child < state->size) start_thread(state, child);
            }
            std::unique_lock lock(state->mutex);
            if (--state->unsettled == 0) state->settled.notify_all();
            state->wake.wait(lock, [&] { return state->stopping; });
        }).detach();
    } catch (const std::system_error& e) {
        // Neither this thread nor the ones it would have started exist.
        std::lock_guard lock(state->mutex);
        if (!state->failure) state->failure = std::string("failed to spawn worker thread: ") + e.what();
        state->unsettled -= subtree_size(index, state->size);
        if (state->unsettled == 0) state->settled.notify_all();
    }
}

std::unique_ptr<IdlePool> IdlePool::start(size_t threads) {
    std::unique_ptr<IdlePool> pool(new IdlePool());
    pool->fork_generation_ = fork_generation();
    pool->size_ = threads;
    pool->state_->size = threads;
    pool->state_->unsettled = threads;
    if (threads > 0) start_thread(pool->state_, 0);
    return pool;
}

Result<void, std::string> IdlePool::join() {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [&] { return state_->unsettled == 0; });
    if (state_->failure) return err(*state_->failure);
    return {};
}

Result<std::unique_ptr<IdlePool>, std::string> IdlePool::create(size_t threads) {
    auto pool = start(threads);
    QUENDA_TRY(pool->join());  // dropping the pool stops the threads that started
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
