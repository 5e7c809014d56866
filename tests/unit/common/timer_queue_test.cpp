// Window timers in virtual time: repetition, restart, late timers, order and the minimum interval.
#include <gtest/gtest.h>

#include <vector>

#include "base/timer_queue.h"
#include "tests/support/fake_clock.h"

namespace {

using test_support::FakeClock;

// Drives a TimerQueue whose clock is the fake clock, so time moves only through clock.Advance.
class TimerQueueTest : public ::testing::Test {
  protected:
    // The identifiers that one turn of the loop would deliver now.
    std::vector<uintptr_t> Turn() {
        std::vector<uintptr_t> fired;
        uint64_t now = clock.NowMs();
        // Pops every timer due at one instant, read once before the loop, as one dispatch of the
        // message loop would.
        while (auto id = timers.PopDue(now))
            fired.push_back(*id);
        return fired;
    }

    FakeClock clock;
    // clock is declared before the queue, so it is constructed before the queue that reads it
    // through this callback.
    TimerQueue timers{[this] { return clock.NowMs(); }};
};

using Fired = std::vector<uintptr_t>;

TEST_F(TimerQueueTest, ATimerRepeatsUntilKilled) {
    timers.Set(100, 1000);
    clock.Advance(999);
    EXPECT_EQ(Turn(), Fired{});
    clock.Advance(1);
    // Exactly at the interval the timer is due; one millisecond earlier it was not.
    EXPECT_EQ(Turn(), Fired{100});
    clock.Advance(1000);
    EXPECT_EQ(Turn(), Fired{100});
    timers.Kill(100);
    clock.Advance(5000);
    EXPECT_EQ(Turn(), Fired{});
    EXPECT_FALSE(timers.IsRunning(100));
}

TEST_F(TimerQueueTest, SettingARunningTimerAgainRestartsItsInterval) {
    timers.Set(101, 100);
    clock.Advance(50);
    timers.Set(101, 100);  // a second event within 100 ms pushes the deadline back
    clock.Advance(60);
    EXPECT_EQ(Turn(), Fired{});
    clock.Advance(40);
    EXPECT_EQ(Turn(), Fired{101});
}

TEST_F(TimerQueueTest, SettingARunningTimerTakesTheNewInterval) {
    timers.Set(100, 1000);
    // The second Set replaces the 1000 ms interval, so the first firing comes at 200 ms.
    timers.Set(100, 200);
    clock.Advance(200);
    EXPECT_EQ(Turn(), Fired{100});
    clock.Advance(200);
    EXPECT_EQ(Turn(), Fired{100});
}

TEST_F(TimerQueueTest, ALateTimerFiresOnceNotOncePerMissedInterval) {
    timers.Set(100, 1000);
    // Ten intervals pass but the identifier is delivered once, and the next deadline is a full
    // interval from now.
    clock.Advance(10'000);
    EXPECT_EQ(Turn(), Fired{100});
    EXPECT_EQ(timers.MsUntilNextDue(), 1000u);
}

TEST_F(TimerQueueTest, DueTimersComeEarliestFirstThenInTheOrderSet) {
    timers.Set(102, 100);
    timers.Set(101, 100);
    timers.Set(100, 50);
    clock.Advance(100);
    // Timer 100 was due at 50 ms and comes first; 102 and 101 share a deadline and come in the
    // order they were set.
    EXPECT_EQ(Turn(), (Fired{100, 102, 101}));
}

TEST_F(TimerQueueTest, ReportsTheWaitUntilTheNextTimer) {
    EXPECT_EQ(timers.MsUntilNextDue(), std::nullopt);
    timers.Set(100, 1000);
    timers.Set(101, 300);
    clock.Advance(100);
    // Timer 101 is due at 300 ms and the clock reads 100, leaving 200; once that deadline has
    // passed, the wait reads zero.
    EXPECT_EQ(timers.MsUntilNextDue(), 200u);
    clock.Advance(500);
    EXPECT_EQ(timers.MsUntilNextDue(), 0u);
}

TEST_F(TimerQueueTest, RaisesIntervalsBelowTheWindowsMinimum) {
    timers.Set(7, 0);
    // An interval of zero is raised to the minimum, so the wait equals kMinimumIntervalMs.
    EXPECT_EQ(timers.MsUntilNextDue(), TimerQueue::kMinimumIntervalMs);
}

}  // namespace
