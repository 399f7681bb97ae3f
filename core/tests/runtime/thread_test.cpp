#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "child_process.h"

namespace quenda::runtime {
namespace {

// The size of the calling thread's stack, as the platform set it up.
size_t own_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(Thread, RunsItsBodyOnAStackOfTheSizeAsked) {
    for (size_t asked : {kIdleThreadStack, kBlockingThreadStack, size_t{1} << 20}) {
        size_t got = 0;
        auto thread = Thread::start([&] { got = own_stack_size(); }, asked);
        ASSERT_TRUE(thread) << thread.error();
        ASSERT_TRUE(thread->joinable());
        thread->join();
        EXPECT_FALSE(thread->joinable());
        // The platform rounds up to whole pages, and may add the guard page;
        // a sanitizer's thread start may make the stack larger still.
        EXPECT_GE(got, asked);
        if (kStackScale == 1) {
            EXPECT_LE(got, asked + (size_t{64} << 10)) << "asked " << asked;
        }
    }
    // Below the platform's minimum, the minimum.
    size_t got = 0;
    auto tiny = Thread::start([&] { got = own_stack_size(); }, 1);
    ASSERT_TRUE(tiny) << tiny.error();
    tiny->join();
    EXPECT_GE(got, static_cast<size_t>(PTHREAD_STACK_MIN));
}

TEST(Thread, MovedAndDroppedThreadsGoOn) {
    std::atomic<int> ran{0};
    {
        auto first = Thread::start([&] { ran.fetch_add(1); }, kIdleThreadStack);
        ASSERT_TRUE(first);
        Thread moved = std::move(*first);
        EXPECT_FALSE(first->joinable());
        EXPECT_TRUE(moved.joinable());
        moved.join();
    }
    EXPECT_EQ(ran.load(), 1);
    // Dropped while joinable: detached, it still runs to its end.
    std::atomic<bool> done{false};
    {
        auto dropped = Thread::start([&] { done.store(true); }, kIdleThreadStack);
    }
    while (!done.load()) std::this_thread::yield();
}

// Under an address-space limit that leaves no room for a stack, the start
// fails with the platform's text, and the next one after the limit is
// lifted succeeds. In a child process: the limit is the whole process's.
TEST(Thread, AStartWithoutRoomForItsStackFailsWithThePlatformsText) {
    if (!testing::kForkSafe || !testing::kThreadsAfterFork) GTEST_SKIP() << "no threads in a forked child here";
    int status = testing::run_in_child([] {
        rlimit old{};
        if (getrlimit(RLIMIT_AS, &old) != 0) return 10;
        // Far more than any room left under the limit below.
        constexpr size_t kHuge = size_t{1} << 40;
        rlimit tight = old;
        tight.rlim_cur = size_t{1} << 30;
        if (setrlimit(RLIMIT_AS, &tight) != 0) return 11;
        auto refused = Thread::start([] {}, kHuge);
        if (refused) return 12;
        if (std::strcmp(refused.error(), "Resource temporarily unavailable") != 0) return 13;
        if (setrlimit(RLIMIT_AS, &old) != 0) return 14;
        auto started = Thread::start([] {}, kBlockingThreadStack);
        if (!started) return 15;
        started->join();
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quenda::runtime
