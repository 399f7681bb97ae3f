#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/child_process.h"
#include "runtime/fork_generation.h"
#include "runtime/idle_pool.h"
#include "runtime/runtime.h"

namespace quenda::runtime {
namespace {

IoResult<std::thread::id> where() { return std::this_thread::get_id(); }

// A runtime whose blocking thread has run a task and gone to sleep on its
// condition variable, as the process's runtime usually is when Python forks.
std::unique_ptr<Runtime> used_runtime() {
    auto rt = Runtime::create({2, 4});
    if (!rt) return nullptr;
    EnterGuard guard(**rt);
    (void)spawn_blocking(where);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::move(rt).value();
}

TEST(Fork, ChildMakesItsOwnRuntimeAndDropsTheInheritedOne) {
    if (!testing::kForkSafe) GTEST_SKIP() << "the allocator is not fork-safe in this build";
    if (!testing::kThreadsAfterFork) GTEST_SKIP() << "this build cannot start threads in a forked child";
    std::unique_ptr<Runtime> inherited = used_runtime();
    ASSERT_NE(inherited, nullptr);
    EXPECT_TRUE(inherited->made_in_this_process());
    const uint64_t parent_generation = fork_generation();
    int code = testing::run_in_child([&] {
        if (fork_generation() != parent_generation + 1) return 1;
        if (inherited->made_in_this_process()) return 2;
        // Handing a task to the inherited runtime fails instead of waiting
        // for threads that are not there.
        {
            EnterGuard guard(*inherited);
            auto id = spawn_blocking(where);
            if (id || id.error().display() != "background task failed") return 3;
        }
        auto fresh = Runtime::create({2, 4});
        if (!fresh || !(*fresh)->made_in_this_process()) return 4;
        {
            EnterGuard guard(**fresh);
            for (int i = 0; i < 100; ++i) {
                auto id = spawn_blocking(where);
                if (!id || *id == std::this_thread::get_id()) return 5;
            }
        }
        inherited.reset();  // must neither wait for nor signal the parent's threads
        return 0;
    });
    EXPECT_EQ(code, 0);
    // The parent's runtime is untouched by the child.
    EnterGuard guard(*inherited);
    auto id = spawn_blocking(where);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(Fork, GrandchildCountsTwoForks) {
    if (!testing::kForkSafe) GTEST_SKIP() << "the allocator is not fork-safe in this build";
    const uint64_t start = fork_generation();
    int code = testing::run_in_child([&] {
        int inner = testing::run_in_child([&] { return fork_generation() == start + 2 ? 0 : 1; });
        return inner == 0 && fork_generation() == start + 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fork_generation(), start);
}

TEST(Fork, IdlePoolFromBeforeForkIsDroppedInTheChild) {
    if (!testing::kForkSafe) GTEST_SKIP() << "the allocator is not fork-safe in this build";
    auto pool = IdlePool::create(3);
    ASSERT_TRUE(pool);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the threads wait
    int code = testing::run_in_child([&] {
        pool->reset();
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quenda::runtime
