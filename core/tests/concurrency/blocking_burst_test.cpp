// The blocking pool with tasks handed over in bursts (submit now, wait
// later) by several callers at once, as searches hand over their reads, and
// idle pools made and dropped while others run: every task runs once, on a
// pool thread, for its own caller; nothing hangs, on one CPU either. scripts/
// test also runs this under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/idle_pool.h"
#include "runtime/runtime.h"
#include "support/fixtures.h"

namespace quenda::runtime {
namespace {

void run_job(void* ctx);

struct Job {
    BlockingTask task{run_job, nullptr};
    int input = 0;
    int output = -1;
    std::thread::id ran_on;
    bool throws = false;
};

void run_job(void* ctx) {
    auto* job = static_cast<Job*>(ctx);
    job->ran_on = std::this_thread::get_id();
    if (job->throws) throw std::runtime_error("job");
    job->output = job->input * 3 + 1;
}

// `callers` threads each hand over `bursts` bursts of up to 12 tasks, some
// one by one and some together, wait for them in order, and check each
// answer; true when all did.
bool bursts_from(BlockingPool& pool, int callers, int bursts) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            const auto me = std::this_thread::get_id();
            for (int b = 0; b < bursts; ++b) {
                const bool held = b % 3 != 0;
                if (held) pool.hold();
                const int n = 1 + (b * 7 + c) % 12;
                std::vector<Job> jobs(n);
                std::vector<BlockingTask*> tasks;
                for (int i = 0; i < n; ++i) {
                    jobs[i].task.ctx = &jobs[i];
                    jobs[i].input = c * 100000 + b * 100 + i;
                    jobs[i].throws = (b + i) % 17 == 5;
                    tasks.push_back(&jobs[i].task);
                }
                // Half one by one, the rest in one hand-over.
                const int single = n / 2;
                for (int i = 0; i < single; ++i) {
                    if (!pool.submit(std::span(&tasks[i], 1), false)) ok = false;
                }
                if (!pool.submit(std::span(tasks).subspan(single), false)) ok = false;
                for (int i = 0; i < n; ++i) {
                    const bool ran = pool.wait(jobs[i].task);
                    if (ran == jobs[i].throws || jobs[i].ran_on == me) ok = false;
                    if (!jobs[i].throws && jobs[i].output != jobs[i].input * 3 + 1) ok = false;
                }
                if (held) pool.release();
                if (b % 25 == 24) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    for (auto& t : threads) t.join();
    return ok;
}

TEST(BlockingBurst, EveryTaskRunsOnceForItsOwnCaller) {
    for (bool spin_first : {true, false}) {
        BlockingPool pool(6, spin_first);
        pool.prestart(2);
        EXPECT_TRUE(bursts_from(pool, 1, 300)) << "spin_first " << spin_first;
        EXPECT_TRUE(bursts_from(pool, 5, 120)) << "spin_first " << spin_first;
        EXPECT_LE(pool.threads(), 6u);
    }
}

TEST(BlockingBurst, WithoutPrestartedThreadsABurstStartsOne) {
    BlockingPool pool(4, true);
    EXPECT_TRUE(bursts_from(pool, 1, 50));
    EXPECT_GE(pool.threads(), 1u);
}

// The caller and the pool share one CPU: bursts must neither spin against
// the caller nor wait for a wake-up that does not come.
TEST(BlockingBurst, OneCpu) {
    int code = -1;
    std::thread([&] {
        if (!testing::confine_to_one_cpu()) return;
        code = 0;
        for (bool spin_first : {true, false}) {
            BlockingPool pool(4, spin_first);
            pool.prestart(2);
            if (!bursts_from(pool, 1, 300)) code = 1;
            if (!bursts_from(pool, 3, 60)) code = 2;
        }
    }).join();
    EXPECT_EQ(code, 0);
}

// Calls made through the runtime run side by side and give their results;
// dropping one waits for it.
TEST(BlockingBurst, BlockingCalls) {
    auto rt = Runtime::create({2, 8, 2, 2});
    ASSERT_TRUE(rt);
    EnterGuard guard(**rt);
    BlockingBurst burst;
    std::vector<std::unique_ptr<BlockingCall<IoResult<int>>>> calls;
    for (int i = 0; i < 40; ++i) {
        calls.push_back(std::make_unique<BlockingCall<IoResult<int>>>([i]() -> IoResult<int> {
            if (i % 9 == 4) throw std::bad_alloc();
            if (i % 9 == 7) return err(IoError::fill_buffer());
            return i * i;
        }));
    }
    // Some dropped unwaited.
    for (int i = 30; i < 40; ++i) calls[i].reset();
    for (int i = 0; i < 30; ++i) {
        auto r = calls[i]->wait();
        if (i % 9 == 4) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "background task failed");
        } else if (i % 9 == 7) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "failed to fill whole buffer");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, i * i);
        }
    }
}

size_t threads_in_process() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    }
    return 0;
}

// Pools made and dropped over and over, from several threads: their threads
// are handed on, so the process does not gather threads.
TEST(BlockingBurst, IdlePoolsHandTheirThreadsOn) {
    auto warm = IdlePool::create(6);  // the process now has threads to hand on
    ASSERT_TRUE(warm);
    warm->reset();
    const size_t before = threads_in_process();
    std::vector<std::thread> makers;
    std::atomic<bool> ok{true};
    for (int m = 0; m < 3; ++m) {
        makers.emplace_back([&, m] {
            for (int i = 0; i < 40; ++i) {
                auto pool = IdlePool::start(static_cast<size_t>(1 + (i + m) % 6));
                if (!pool->join() || pool->size() != static_cast<size_t>(1 + (i + m) % 6)) ok = false;
            }
        });
    }
    for (auto& t : makers) t.join();
    EXPECT_TRUE(ok);
    // A pool starts threads only for the seats the parked ones cannot fill,
    // so the pools' threads, parked or seated, never outnumber the seats of
    // the pools alive at once (three of at most six), whatever the order the
    // makers ran in. At least six of them were parked before.
    const size_t bound = before + 3 * 6 - 6;
    EXPECT_TRUE(testing::eventually([&] { return threads_in_process() <= bound; }))
        << threads_in_process() << " threads, at most " << bound << " expected";
}

}  // namespace
}  // namespace quenda::runtime
