#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// Thread starts that go as a test says: start n (counted from 0) fails when
// `fails[n]`, and, when `held[n]`, first waits until the test releases it, so
// that a test can line up what other callers do meanwhile. Starts past the
// lists succeed at once.
class ScriptedStarts {
public:
    ScriptedStarts(std::vector<bool> fails, std::vector<bool> held)
        : fails_(std::move(fails)), held_(std::move(held)), released_(held_.size(), false) {}

    BlockingPool::ThreadStarter starter() {
        return [this](std::function<void()> body) {
            std::unique_lock lock(mutex_);
            const size_t n = entered_++;
            changed_.notify_all();
            if (n < held_.size() && held_[n]) changed_.wait(lock, [&] { return released_[n]; });
            if (n < fails_.size() && fails_[n] && !all_succeed_) return Result<Thread, const char*>(err("refused"));
            return Thread::start(std::move(body), kBlockingThreadStack);
        };
    }

    // Waits until `ready(starts entered so far)` holds (checked under the
    // script's mutex, see note), or gives up after a minute, a guard against
    // a hang only.
    bool await(const std::function<bool(size_t)>& ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ready(entered_); });
    }
    bool await_entered(size_t count) {
        return await([&](size_t entered) { return entered >= count; });
    }
    size_t entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    void release(size_t n) {
        std::lock_guard lock(mutex_);
        released_[n] = true;
        changed_.notify_all();
    }
    // Lets every start from now on succeed at once.
    void succeed_from_now() {
        std::lock_guard lock(mutex_);
        all_succeed_ = true;
    }
    // Runs `f` under the script's mutex and wakes await().
    void note(const std::function<void()>& f) {
        std::lock_guard lock(mutex_);
        f();
        changed_.notify_all();
    }

private:
    const std::vector<bool> fails_;
    const std::vector<bool> held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t entered_ = 0;
    std::vector<bool> released_;
    bool all_succeed_ = false;
};

// A task that counts its runs.
struct CountedTask {
    std::atomic<int> runs{0};
    BlockingTask task{[](void* ctx) { static_cast<CountedTask*>(ctx)->runs.fetch_add(1); }, this};
};

// Whether `t` finished without running: checked before wait(), which would
// sleep for ever on a task that nothing will run.
::testing::AssertionResult finished_unrun(BlockingPool& pool, CountedTask& t) {
    if (t.task.stage.load() != BlockingTask::kFinished) return ::testing::AssertionFailure() << "left queued";
    if (t.task.outcome != BlockingTask::kNotRun) return ::testing::AssertionFailure() << "outcome " << +t.task.outcome;
    if (pool.wait(t.task)) return ::testing::AssertionFailure() << "wait() reported it as run";
    if (t.runs.load() != 0) return ::testing::AssertionFailure() << "it ran";
    return ::testing::AssertionSuccess();
}

bool runs_now(BlockingPool& pool) {
    CountedTask t;
    return pool.run(t.task) && t.runs.load() == 1;
}

TEST(BlockingPoolStartFailure, WithNoThreadEveryTaskFinishesUnrunAndTheNextStartServes) {
    ScriptedStarts starts({true, true}, {});
    BlockingPool pool(4, false, starts.starter());
    CountedTask alone;
    EXPECT_FALSE(pool.run(alone.task));
    EXPECT_EQ(alone.runs.load(), 0);
    EXPECT_EQ(alone.task.outcome, BlockingTask::kNotRun);
    // Several handed over at once, as a search's reads are: one start for all.
    CountedTask burst[3];
    BlockingTask* tasks[] = {&burst[0].task, &burst[1].task, &burst[2].task};
    ASSERT_TRUE(pool.submit(tasks, false));
    for (auto& t : burst) EXPECT_TRUE(finished_unrun(pool, t));
    EXPECT_EQ(starts.entered(), 2u);
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_TRUE(runs_now(pool));
    EXPECT_EQ(pool.threads(), 1u);
}

// A start that fails while a thread exists leaves the task to that thread.
TEST(BlockingPoolStartFailure, AFailedGrowthLeavesTheTaskToTheThreadsThereAre) {
    ScriptedStarts starts({false, true}, {});
    BlockingPool pool(4, false, starts.starter());
    std::mutex gate;
    std::unique_lock closed(gate);
    bool busy = false;
    auto blocker = [&] {
        starts.note([&] { busy = true; });
        std::lock_guard wait_for_gate(gate);
    };
    BlockingTask first{[](void* ctx) { (*static_cast<decltype(blocker)*>(ctx))(); }, &blocker};
    BlockingTask* one = &first;
    ASSERT_TRUE(pool.submit(std::span(&one, 1), true));
    ASSERT_TRUE(starts.await([&](size_t) { return busy; }));
    // The only thread is busy: a lone task asks for another, which fails.
    CountedTask second;
    BlockingTask* two = &second.task;
    ASSERT_TRUE(pool.submit(std::span(&two, 1), true));
    EXPECT_EQ(starts.entered(), 2u);
    EXPECT_EQ(second.task.stage.load(), BlockingTask::kQueued);
    closed.unlock();
    EXPECT_TRUE(pool.wait(first));
    EXPECT_TRUE(pool.wait(second.task));
    EXPECT_EQ(second.runs.load(), 1);
}

// A start under way counts as a thread to come, so a task queued meanwhile
// wakes no sleeper; when that start fails, a sleeping thread takes the task.
TEST(BlockingPoolStartFailure, AFailedStartWakesTheSleepersForWhatWasQueuedMeanwhile) {
    ScriptedStarts starts({false, true}, {false, true});
    BlockingPool pool(4, false, starts.starter());
    // One thread, asleep: after a task its caller did not wait for, it
    // sleeps without spinning.
    CountedTask first;
    BlockingTask* one = &first.task;
    ASSERT_TRUE(pool.submit(std::span(&one, 1), true));
    ASSERT_TRUE(testing::eventually([&] { return first.task.stage.load() == BlockingTask::kFinished; }));
    ASSERT_TRUE(testing::eventually([&] { return pool.sleeping_threads() == 1; }));
    // A second start, held, then failing.
    std::thread prestarter([&] { pool.prestart(2); });
    ASSERT_TRUE(starts.await_entered(2));
    CountedTask second;
    BlockingTask* two = &second.task;
    ASSERT_TRUE(pool.submit(std::span(&two, 1), false));
    starts.release(1);
    prestarter.join();
    ASSERT_TRUE(testing::eventually([&] { return second.task.stage.load() == BlockingTask::kFinished; }))
        << "the task was left queued with a thread asleep";
    EXPECT_TRUE(pool.wait(second.task));
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_TRUE(pool.wait(first.task));
}

// Two callers meet a failing start: the first caller's own start (or the
// background prestart) is under way when a second caller queues its tasks,
// which may start a thread of their own. Whatever the order in which the
// starts end, every task runs or finishes unrun, and the next call is served.
TEST(BlockingPoolStartFailure, NoTaskIsLeftQueuedWhateverTheOrderOfStarts) {
    struct Case {
        const char* name;
        bool first_prestarts;  // else the first caller submits a lone task
        bool second_may_grow;
        size_t second_tasks;
        std::vector<bool> fails;  // of start 0 (the first's) and 1 (the second's, if it grows)
        bool second_released_first;
    };
    const Case cases[] = {
        {"own start fails, second queues one", false, true, 1, {true, true}, false},
        {"own start fails, second queues a burst", false, false, 3, {true, true}, false},
        {"prestart fails, second queues without growing", true, false, 1, {true, true}, false},
        {"prestart fails, second queues a burst", true, true, 3, {true, true}, false},
        {"prestart fails, then the second's start", true, true, 1, {true, true}, false},
        {"second's start fails, then the prestart", true, true, 1, {true, true}, true},
        {"prestart fails, the second's start serves", true, true, 1, {true, false}, false},
        {"second's start fails, the prestart serves", true, true, 1, {false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStarts starts(c.fails, {true, true});
        BlockingPool pool(4, false, starts.starter());
        CountedTask first;
        std::thread first_caller([&] {
            if (c.first_prestarts) {
                pool.prestart(1);
            } else {
                BlockingTask* one = &first.task;
                EXPECT_TRUE(pool.submit(std::span(&one, 1), true));
            }
        });
        ASSERT_TRUE(starts.await_entered(1));

        std::vector<CountedTask> second(c.second_tasks);
        bool second_returned = false;
        std::thread second_caller([&] {
            std::vector<BlockingTask*> tasks;
            for (auto& t : second) tasks.push_back(&t.task);
            EXPECT_TRUE(pool.submit(tasks, c.second_may_grow));
            starts.note([&] { second_returned = true; });
        });
        // The second caller either returns or starts a thread (held).
        ASSERT_TRUE(starts.await([&](size_t entered) { return second_returned || entered == 2; }));
        const bool second_grew = !second_returned;

        if (c.second_released_first && second_grew) {
            starts.release(1);
            second_caller.join();
            starts.release(0);
            first_caller.join();
        } else {
            starts.release(0);
            first_caller.join();
            starts.release(1);
            second_caller.join();
        }

        std::vector<CountedTask*> tasks;
        if (!c.first_prestarts) tasks.push_back(&first);
        for (auto& t : second) tasks.push_back(&t);
        const bool some_start_served = !c.fails[0] || (second_grew && !c.fails[1]);
        for (CountedTask* t : tasks) {
            if (some_start_served) {
                EXPECT_TRUE(pool.wait(t->task));
                EXPECT_EQ(t->runs.load(), 1);
            } else {
                EXPECT_TRUE(finished_unrun(pool, *t));
            }
        }
        starts.succeed_from_now();
        EXPECT_TRUE(runs_now(pool));
    }
}

}  // namespace
}  // namespace quenda::runtime
