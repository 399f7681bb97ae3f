#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
