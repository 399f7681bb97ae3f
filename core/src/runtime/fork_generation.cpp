#include "runtime/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace quenda::runtime {
namespace {

std::atomic<uint64_t> generation{0};

// Runs in the child, single-threaded, right after fork().
void count_fork_in_child() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t fork_generation() noexcept {
    [[maybe_unused]] static const bool installed = pthread_atfork(nullptr, nullptr, &count_fork_in_child) == 0;
    return generation.load(std::memory_order_relaxed);
}

}  // namespace quenda::runtime
