#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "runtime/cpu_count.h"
#include "runtime/idle_pool.h"

namespace quenda::runtime {
namespace {

IoResult<std::thread::id> where() { return std::this_thread::get_id(); }

TEST(SpawnBlocking, RunsOnABlockingThreadInsideARuntime) {
    ASSERT_NE(current(), nullptr) << "the test main enters a runtime";
    auto id = spawn_blocking(where);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(SpawnBlocking, RunsInlineWithoutARuntime) {
    std::thread([] {
        ASSERT_EQ(current(), nullptr);
        auto id = spawn_blocking(where);
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, std::this_thread::get_id());
    }).join();
}

TEST(SpawnBlocking, PassesErrorsThrough) {
    auto r = spawn_blocking([]() -> IoResult<int> { return err(IoError::fill_buffer()); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to fill whole buffer");
}

// An exception must not leave a blocking thread (it would end the process):
// the caller gets the failed-task error, and later tasks run as before.
TEST(SpawnBlocking, AThrowingTaskGivesBackgroundTaskFailed) {
    auto check = [] {
        auto r = spawn_blocking([]() -> IoResult<int> { throw std::bad_alloc(); });
        if (r) return false;
        EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
        EXPECT_EQ(r.error().display(), "background task failed");
        auto again = spawn_blocking([]() -> IoResult<int> { return 5; });
        return again && *again == 5;
    };
    EXPECT_TRUE(check()) << "on the blocking pool";
    bool inline_ok = false;
    std::thread([&] { inline_ok = check(); }).join();
    EXPECT_TRUE(inline_ok) << "inline, without a runtime";
}

TEST(SpawnBlocking, ManyCallersAtOnceAllComplete) {
    auto rt = Runtime::create({2, 4});
    ASSERT_TRUE(rt);
    std::atomic<int> sum{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t) {
        callers.emplace_back([&, t] {
            EnterGuard guard(**rt);
            for (int i = 0; i < 200; ++i) {
                auto r = spawn_blocking([&]() -> IoResult<int> { return t; });
                if (r) sum += *r;
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(sum.load(), 200 * (15 * 16 / 2));
    EXPECT_LE((*rt)->blocking_threads(), 4u);
}

TEST(EnterGuard, RestoresThePreviousRuntime) {
    Runtime* outer = current();
    auto rt = Runtime::create({1, 1});
    ASSERT_TRUE(rt);
    {
        EnterGuard guard(**rt);
        EXPECT_EQ(current(), rt->get());
    }
    EXPECT_EQ(current(), outer);
}

TEST(IdlePool, StartsExactlyTheThreadsAskedFor) {
    auto pool = IdlePool::create(3);
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->size(), 3u);
    auto none = IdlePool::create(0);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->size(), 0u);
}

TEST(CpuCount, IsAtLeastOneAndWithinTheAffinityMask) {
    size_t n = available_cpus();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, std::thread::hardware_concurrency() == 0 ? n : std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace quenda::runtime
