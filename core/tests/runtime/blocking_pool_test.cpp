#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace quenda::runtime {
namespace {

// Runs `f` on the pool; false as run() gives it.
template <class F>
bool run_on(BlockingPool& pool, F& f) {
    BlockingTask task{[](void* ctx) { (*static_cast<F*>(ctx))(); }, &f};
    return pool.run(task);
}

// `callers` threads each hand `per_caller` tasks to the pool, with a little
// work of their own between tasks; true when every task ran once, on a pool
// thread, and gave its caller its own answer.
bool many_callers(BlockingPool& pool, int callers, int per_caller) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            const auto me = std::this_thread::get_id();
            for (int i = 0; i < per_caller; ++i) {
                int answer = -1;
                std::thread::id ran_on;
                auto task = [&] {
                    ran_on = std::this_thread::get_id();
                    answer = c * 100000 + i;
                };
                if (!run_on(pool, task) || answer != c * 100000 + i || ran_on == me) ok = false;
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 7);
                while (std::chrono::steady_clock::now() < until) {}
                if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (auto& t : threads) t.join();
    return ok;
}

TEST(BlockingPool, EveryTaskRunsOnceForItsOwnCaller) {
    for (bool spin_first : {true, false}) {
        BlockingPool pool(4, spin_first);
        EXPECT_TRUE(many_callers(pool, 8, 300)) << "spin_first " << spin_first;
        EXPECT_LE(pool.threads(), 4u);
        EXPECT_GE(pool.threads(), 1u);
    }
}

TEST(BlockingPool, AThrowingTaskFailsItsCallerAndThePoolServesOn) {
    BlockingPool pool(1, true);
    auto throws_bad_alloc = [] { throw std::bad_alloc(); };
    auto throws_int = [] { throw 7; };
    EXPECT_FALSE(run_on(pool, throws_bad_alloc));
    EXPECT_FALSE(run_on(pool, throws_int));
    int ran = 0;
    auto fine = [&] { ++ran; };
    EXPECT_TRUE(run_on(pool, fine));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(pool.threads(), 1u);
}

// Confined to one CPU, the caller and the pool share it: spinning for each
// other must not stall the hand-off, whichever way the pool starts out. The
// pool's threads start from a confined caller and inherit its mask.
TEST(BlockingPool, OneCpuServesEveryCaller) {
    int code = -1;
    std::thread([&] {
        if (!testing::confine_to_one_cpu()) return;
        code = 0;
        for (bool spin_first : {true, false}) {
            BlockingPool pool(4, spin_first);
            if (!many_callers(pool, 1, 2000)) code = 1;
            if (!many_callers(pool, 4, 300)) code = 2;
        }
    }).join();
    EXPECT_EQ(code, 0);
}

// A task slower than every spin budget: the caller stops spinning and parks
// on the pool's condition variable, the blocking thread sleeps between tasks,
// and each wake-up must still bring back the caller's own answer, the one
// the same work gives when done in place. Some tasks throw after their sleep.
TEST(BlockingPool, SlowTasksParkTheCallerAndStillAnswer) {
    auto work = [](int caller, int i) { return caller * 7919 + i * i; };
    for (bool spin_first : {true, false}) {
        for (int callers : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << "spin_first " << spin_first << ", callers " << callers);
            BlockingPool pool(2, spin_first);
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int c = 0; c < callers; ++c) {
                threads.emplace_back([&, c] {
                    for (int i = 0; i < 40; ++i) {
                        const bool throws = i % 10 == 9;
                        int answer = -1;
                        auto task = [&] {
                            // Far past the caller's and the blocking thread's spins.
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            if (throws) throw 1;
                            answer = work(c, i);
                        };
                        const bool ran = run_on(pool, task);
                        if (ran == throws || (!throws && answer != work(c, i))) ++wrong;
                    }
                });
            }
            for (auto& t : threads) t.join();
            EXPECT_EQ(wrong.load(), 0);
            EXPECT_LE(pool.threads(), 2u);
        }
    }
}

}  // namespace
}  // namespace quenda::runtime
