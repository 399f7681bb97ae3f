/*
 * Tests the process-wide log sink. With no sink, nothing is logged and no argument is evaluated. A
 * sink takes lines at its level and lines more severe. Long messages arrive whole. Replacing or
 * removing the sink redirects or silences later lines. Writers racing with sink swaps deliver only
 * whole lines. Each test reads what a CapturingSink took, and the fixture clears the sink
 * afterwards.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace quenda::log {
namespace {

using quenda::testing::CapturingSink;

// Every test leaves the process without a sink.
class LogTest : public ::testing::Test {
protected:
    // Clearing here keeps one test's sink, even after a failure, from reaching the next test,
    // which may expect silence.
    void TearDown() override { set_sink(nullptr); }
};

TEST_F(LogTest, SilentWithoutASink) {
    // count() inside the arguments shows whether the macro evaluates them: with no sink it must
    // not, so evaluated stays zero across all five levels.
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        EXPECT_FALSE(enabled(level));
        QUENDA_LOG(level, "t", "%d", count());
    }
    EXPECT_EQ(evaluated, 0);
}

TEST_F(LogTest, SinkTakesItsLevelAndMoreSevere) {
    auto sink = std::make_shared<CapturingSink>();
    set_sink(sink, Level::Debug);
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    QUENDA_LOG(Level::Error, "a::b", "error %d", count());
    QUENDA_DEBUG("a::c", "debug %d of %s", count(), "two");
    QUENDA_LOG(Level::Trace, "a::d", "trace %d", count());
    // Only Error and Debug pass the Debug threshold; the Trace call never runs count(), so two
    // calls happen and the messages carry 1 and 2.
    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(sink->taken(), (std::vector<CapturingSink::Line>{{Level::Error, "a::b", "error 1"},
                                                               {Level::Debug, "a::c", "debug 2 of two"}}));
}

TEST_F(LogTest, LongMessagesArriveWhole) {
    auto sink = std::make_shared<CapturingSink>();
    set_sink(sink);
    const std::string long_text(1000, 'x');
    QUENDA_DEBUG("t", "<%s|%zu>", long_text.c_str(), long_text.size());
    ASSERT_EQ(sink->taken().size(), 1u);
    EXPECT_EQ(sink->taken()[0].message, "<" + long_text + "|1000>");
    // Exactly at the edge of the on-stack buffer.
    QUENDA_DEBUG("t", "%s", std::string(255, 'y').c_str());
    QUENDA_DEBUG("t", "%s", std::string(256, 'z').c_str());
    EXPECT_EQ(sink->taken()[1].message, std::string(255, 'y'));
    EXPECT_EQ(sink->taken()[2].message, std::string(256, 'z'));
}

TEST_F(LogTest, ReplacingAndRemovingTheSink) {
    auto first = std::make_shared<CapturingSink>();
    auto second = std::make_shared<CapturingSink>();
    set_sink(first, Level::Info);
    QUENDA_LOG(Level::Info, "t", "one");
    // Under the Error threshold, "two" at Info is dropped and only "three" reaches second, while
    // first keeps just "one".
    set_sink(second, Level::Error);
    QUENDA_LOG(Level::Info, "t", "two");
    QUENDA_LOG(Level::Error, "t", "three");
    set_sink(nullptr);
    QUENDA_LOG(Level::Error, "t", "four");
    EXPECT_EQ(first->taken(), (std::vector<CapturingSink::Line>{{Level::Info, "t", "one"}}));
    EXPECT_EQ(second->taken(), (std::vector<CapturingSink::Line>{{Level::Error, "t", "three"}}));
    // With no sink, enabled is false even for Error, the most severe level.
    EXPECT_FALSE(enabled(Level::Error));
}

// Writers racing with a sink being swapped out never touch a freed sink, and
// a line goes whole to one sink or to none.
class LogConcurrency : public LogTest {};

TEST_F(LogConcurrency, SinkSwappedWhileOthersWrite) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&stop, t] {
            while (!stop.load()) QUENDA_DEBUG("race", "writer %d", t);
        });
    }
    std::vector<CapturingSink::Line> received;
    // Each of the 200 swaps yields once, so writers get a window to log into the current sink
    // before it is detached and its lines collected.
    for (int i = 0; i < 200; ++i) {
        auto sink = std::make_shared<CapturingSink>();
        set_sink(sink);
        std::this_thread::yield();
        set_sink(nullptr);
        for (auto& line : sink->taken()) received.push_back(std::move(line));
    }
    stop = true;
    for (auto& w : writers) w.join();
    // Every line must match one writer's exact message, so a torn or mixed line fails here.
    for (const auto& line : received) {
        EXPECT_EQ(line.level, Level::Debug);
        EXPECT_EQ(line.target, "race");
        EXPECT_TRUE(line.message == "writer 0" || line.message == "writer 1" || line.message == "writer 2")
            << line.message;
    }
}

}  // namespace
}  // namespace quenda::log
