#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu_count.h"
#include "runtime/idle_pool.h"
#include "support/fixtures.h"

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

// With no blocking thread able to start, every call fails at once, whether
// waited for on the spot or handed over to be waited for later, and the
// first start that succeeds serves the next call.
TEST(SpawnBlocking, WithoutBlockingThreadsCallsFailAndTheNextStartServes) {
    std::atomic<bool> may_start{false};
    Runtime::Settings settings{1, 4, 0, 1};
    settings.start_blocking_thread = [&](std::function<void()> body) -> Result<Thread, const char*> {
        if (!may_start) return err("refused");
        return Thread::start(std::move(body), kBlockingThreadStack);
    };
    auto rt = Runtime::create(settings);
    ASSERT_TRUE(rt);
    EnterGuard guard(**rt);
    auto one = [] { return spawn_blocking(where); };
    auto several = [] {
        std::vector<std::unique_ptr<BlockingCall<IoResult<int>>>> calls;
        for (int i = 0; i < 3; ++i)
            calls.push_back(std::make_unique<BlockingCall<IoResult<int>>>([i]() -> IoResult<int> { return i; }));
        std::vector<std::string> got;
        for (int i = 0; i < 3; ++i) {
            auto r = calls[i]->wait();
            got.push_back(r ? std::to_string(*r) : r.error().display());
        }
        return got;
    };
    auto failed = one();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(failed.error().display(), "background task failed");
    EXPECT_EQ(several(), std::vector<std::string>(3, "background task failed"));
    EXPECT_EQ((*rt)->blocking_threads(), 0u);

    may_start = true;
    auto served = one();
    ASSERT_TRUE(served);
    EXPECT_NE(*served, std::this_thread::get_id());
    EXPECT_EQ(several(), (std::vector<std::string>{"0", "1", "2"}));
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

// A cgroup tree under a scratch root: {relative path, file name, content}.
struct CgroupFile {
    const char* dir;
    const char* name;
    const char* content;
};

std::optional<size_t> quota_in(const char* self_cgroup, std::initializer_list<CgroupFile> files) {
    // A directory of its own (mkdtemp): a name made from the process id can
    // meet a tree left behind by an earlier process that had the same id.
    quenda::testing::TempDir root;
    for (const auto& f : files) {
        std::filesystem::create_directories(std::filesystem::path(root.path()) / f.dir);
        std::ofstream(std::filesystem::path(root.path()) / f.dir / f.name) << f.content;
    }
    return cgroup_quota_cpus(self_cgroup, root.path());
}

TEST(CpuCount, CgroupQuotaFromTheProcessCgroupUpToTheRoot) {
    // v2: the process's own cgroup and its parents; the tightest wins.
    EXPECT_EQ(quota_in("0::/a/b\n", {{"a/b", "cpu.max", "150000 100000"}, {"a", "cpu.max", "max 100000"}}), 1u);
    EXPECT_EQ(quota_in("0::/a/b\n", {{"a/b", "cpu.max", "400000 100000"}, {"a", "cpu.max", "200000 100000"}}), 2u);
    EXPECT_EQ(quota_in("0::/a\n", {{"a", "cpu.max", "max 100000"}}), std::nullopt);
    // Below one CPU: 0 (available_cpus makes it 1).
    EXPECT_EQ(quota_in("0::/a\n", {{"a", "cpu.max", "50000 100000"}}), 0u);
    // v1, alone or beside a v2 hierarchy without the cpu controller: the
    // cpu controller's own path, not the hierarchy's root.
    EXPECT_EQ(quota_in("2:cpuacct:/\n1:cpu:/job\n0::/\n", {{"cpu/job", "cpu.cfs_quota_us", "200000"},
                                                           {"cpu/job", "cpu.cfs_period_us", "100000"},
                                                           {"cpu", "cpu.cfs_quota_us", "-1"},
                                                           {"cpu", "cpu.cfs_period_us", "100000"}}),
              2u);
    EXPECT_EQ(quota_in("4:cpu,cpuacct:/job/step\n", {{"cpu,cpuacct/job", "cpu.cfs_quota_us", "300000"},
                                                     {"cpu,cpuacct/job", "cpu.cfs_period_us", "100000"}}),
              3u);
    EXPECT_EQ(quota_in("1:cpu:/\n", {{"cpu", "cpu.cfs_quota_us", "-1"}, {"cpu", "cpu.cfs_period_us", "100000"}}),
              std::nullopt);
    EXPECT_EQ(quota_in("", {}), std::nullopt);
}

TEST(CpuCount, IsAtLeastOneAndWithinTheAffinityMask) {
    size_t n = available_cpus();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, std::thread::hardware_concurrency() == 0 ? n : std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace quenda::runtime
