#include "base/timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/message_loop.h"

namespace base {
namespace {

constexpr TimeDelta kShort = TimeDelta::FromMilliseconds(10);

class TimerTest : public ::testing::TestWithParam<MessageLoop::Type> {
 protected:
  // Runs the loop until |delay| has passed.
  void RunFor(TimeDelta delay) {
    loop_.PostDelayedTask("t", Closure([this] { loop_.Quit(); }), delay);
    loop_.Run();
  }
  MessageLoop loop_{GetParam()};
};

TEST_P(TimerTest, OneShotFiresOnceAfterItsDelay) {
  OneShotTimer timer;
  int fired = 0;
  TimeTicks start = TimeTicks::Now();
  TimeTicks fired_at;
  timer.Start(kShort, Closure([&] {
                ++fired;
                fired_at = TimeTicks::Now();
              }));
  EXPECT_TRUE(timer.IsRunning());
  RunFor(kShort * 5);
  EXPECT_EQ(fired, 1);
  EXPECT_GE(fired_at - start, kShort);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_P(TimerTest, RepeatingFiresUntilStoppedFromItsOwnTask) {
  RepeatingTimer timer;
  int fired = 0;
  timer.Start(TimeDelta::FromMilliseconds(2), Closure([&] {
                if (++fired == 3) timer.Stop();
              }));
  RunFor(TimeDelta::FromMilliseconds(60));
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer.IsRunning());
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

  // Reset restarts the countdown: a timer reset before it fires fires once, later.
  OneShotTimer reset;
  TimeTicks start = TimeTicks::Now();
  TimeTicks fired_at;
  reset.Start(TimeDelta::FromMilliseconds(30), Closure([&] {
                ++reset_fired;
                fired_at = TimeTicks::Now();
              }));
  loop_.PostDelayedTask("t", Closure([&] { reset.Reset(); }), TimeDelta::FromMilliseconds(20));

  RunFor(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(stopped_fired, 0);
  EXPECT_EQ(destroyed_fired, 0);
  EXPECT_EQ(reset_fired, 1);
  EXPECT_GE(fired_at - start, TimeDelta::FromMilliseconds(50));
}

TEST_P(TimerTest, TaskMayDestroyItsTimer) {
  auto timer = std::make_unique<OneShotTimer>();
  int fired = 0;
  timer->Start(TimeDelta(), Closure([&] {
                 ++fired;
                 timer.reset();
               }));
  RunFor(kShort);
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
