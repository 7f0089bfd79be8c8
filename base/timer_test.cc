#include "base/timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/message_loop.h"
#include "base/testing/test_tick_clock.h"

namespace base {
namespace {

constexpr TimeDelta kShort = TimeDelta::FromMilliseconds(10);
constexpr TimeDelta kMicro = TimeDelta::FromMicroseconds(1);

// The loop runs on a test clock: these tests are about when a timer fires relative to its
// delay, which a loaded machine must not blur.
class TimerTest : public ::testing::TestWithParam<MessageLoop::Type> {
 protected:
  // Moves the clock by |delta| and runs what became due.
  void Advance(TimeDelta delta) {
    clock_.Advance(delta);
    loop_.RunUntilIdle();
  }
  // Declared before loop_, so it is built first and destroyed last, as the loop reads it for its
  // whole life.
  TestTickClock clock_;
  MessageLoop loop_{GetParam(), &clock_};
};

TEST_P(TimerTest, OneShotFiresOnceAfterItsDelay) {
  OneShotTimer timer;
  int fired = 0;
  timer.Start(kShort, Closure([&] { ++fired; }));
  EXPECT_TRUE(timer.IsRunning());
  Advance(kShort - kMicro);
  EXPECT_EQ(fired, 0);
  Advance(kMicro);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.IsRunning());
  // Far beyond the delay, to show that a one-shot timer does not post itself again.
  Advance(kShort * 5);
  EXPECT_EQ(fired, 1);
}

TEST_P(TimerTest, RepeatingFiresUntilStoppedFromItsOwnTask) {
  RepeatingTimer timer;
  int fired = 0;
  const TimeDelta period = TimeDelta::FromMilliseconds(2);
  timer.Start(period, Closure([&] {
                // The next run is already posted when the task starts, so this Stop has to cancel
                // it.
                if (++fired == 3) timer.Stop();
              }));
  // The two steps add up to one period, and each run schedules the next from the current clock:
  // the runs come at 2, 4 and 6 ms.
  for (int expected = 1; expected <= 3; ++expected) {
    Advance(period - kMicro);
    EXPECT_EQ(fired, expected - 1);
    Advance(kMicro);
    EXPECT_EQ(fired, expected);
  }
  EXPECT_FALSE(timer.IsRunning());
  Advance(period * 30);
  EXPECT_EQ(fired, 3);
}

TEST_P(TimerTest, StopDestroyAndResetCancelThePendingRun) {
  int stopped_fired = 0, destroyed_fired = 0, reset_fired = 0;
  OneShotTimer stopped;
  stopped.Start(kShort, Closure([&] { ++stopped_fired; }));
  stopped.Stop();
  EXPECT_FALSE(stopped.IsRunning());

  auto destroyed = std::make_unique<RepeatingTimer>();
  destroyed->Start(kShort, Closure([&] { ++destroyed_fired; }));
  destroyed.reset();

  // Reset restarts the countdown: a timer reset before it fires fires once, a full delay
  // after the reset.
  OneShotTimer reset;
  const TimeDelta delay = TimeDelta::FromMilliseconds(30);
  reset.Start(delay, Closure([&] { ++reset_fired; }));
  // The first deadline is 30 ms. The reset at 20 ms moves it to 50 ms, so the check at 49.999 ms
  // also proves that the old run was dropped.
  loop_.PostDelayedTask("t", Closure([&] { reset.Reset(); }), TimeDelta::FromMilliseconds(20));

  Advance(TimeDelta::FromMilliseconds(20));
  Advance(delay - kMicro);
  EXPECT_EQ(reset_fired, 0);
  Advance(kMicro);
  EXPECT_EQ(reset_fired, 1);
  Advance(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(stopped_fired, 0);
  EXPECT_EQ(destroyed_fired, 0);
  EXPECT_EQ(reset_fired, 1);
}

// A restart for a later time keeps the run already posted, which must then wait for the
// new time; a restart for an earlier time must not wait for the old one.
TEST_P(TimerTest, RestartedForLaterOrEarlierItFiresAtTheNewTimeOnly) {
  OneShotTimer later, earlier, stopped_then_started;
  int later_fired = 0, earlier_fired = 0, restarted_fired = 0;
  later.Start(kShort, Closure([&] { ++later_fired; }));
  earlier.Start(kShort * 3, Closure([&] { ++earlier_fired; }));
  stopped_then_started.Start(kShort, Closure([&] { ++restarted_fired; }));
  stopped_then_started.Stop();
  Advance(kShort / 2);
  later.Start(kShort, Closure([&] { ++later_fired; }));      // due at 1.5 x kShort
  earlier.Start(kShort, Closure([&] { ++earlier_fired; }));  // due at 1.5 x kShort
  stopped_then_started.Start(kShort * 2, Closure([&] { ++restarted_fired; }));  // at 2.5 x
  Advance(kShort / 2);
  EXPECT_EQ(later_fired, 0);
  Advance(kShort / 2 - kMicro);
  EXPECT_EQ(later_fired, 0);
  EXPECT_EQ(earlier_fired, 0);
  Advance(kMicro);
  EXPECT_EQ(later_fired, 1);
  EXPECT_EQ(earlier_fired, 1);
  Advance(kShort - kMicro);
  EXPECT_EQ(restarted_fired, 0);
  Advance(kMicro);
  EXPECT_EQ(restarted_fired, 1);
  Advance(kShort * 5);
  EXPECT_EQ(later_fired, 1);
  EXPECT_EQ(earlier_fired, 1);
  EXPECT_EQ(restarted_fired, 1);
}

TEST_P(TimerTest, TaskMayDestroyItsTimer) {
  auto timer = std::make_unique<OneShotTimer>();
  int fired = 0;
  timer->Start(TimeDelta(), Closure([&] {
                 ++fired;
                 // This frees the timer while its OnFire is still on the stack, which works
                 // because OnFire runs a local copy of the closure and uses no member afterwards.
                 timer.reset();
               }));
  Advance(kShort);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothPumps, TimerTest,
                         ::testing::Values(MessageLoop::TYPE_DEFAULT, MessageLoop::TYPE_GLIB),
                         [](const auto& info) {
                           return info.param == MessageLoop::TYPE_GLIB ? "Glib" : "Default";
                         });

}  // namespace
}  // namespace base
