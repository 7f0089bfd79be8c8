/*
 * Drives the reconnector with a fake strategy and a hand-moved clock, so delays of many seconds
 * pass without real waiting.
 */
#include "duvazedi/jingle_glue/signaling_reconnector.h"

#include <gtest/gtest.h>

#include "base/message_loop.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"

namespace duvazedi {
namespace {

// Counts connection attempts; each one fails until told otherwise.
class CountingStrategy : public FakeSignalStrategy {
 public:
  CountingStrategy() : FakeSignalStrategy("host@example.com/zevodederi") {}
  void Connect() override {
    ++connects;
    SetStateForTest(CONNECTING);
  }
  int connects = 0;
};

class SignalingReconnectorTest : public testing::Test {
 protected:
  SignalingReconnectorTest() : loop_(base::MessageLoop::TYPE_DEFAULT, &clock_) {}

  // Moving the clock runs nothing by itself; RunUntilIdle then runs the timer if it has become
  // due.
  void Advance(int ms) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    loop_.RunUntilIdle();
  }

  // Declared before loop_, which is constructed with its address and destroyed first.
  base::TestTickClock clock_;
  base::MessageLoop loop_;
  CountingStrategy strategy_;
};

TEST_F(SignalingReconnectorTest, BacksOffDoublingUpToTheCapAndStartsOverOnceConnected) {
  SignalingReconnector reconnector(&strategy_);
  // Doubling would give 32000 at the sixth step; the cap holds it and the seventh at 30000.
  const int expected_ms[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int want : expected_ms) {
    const int64_t delay = reconnector.ScheduleReconnect().InMilliseconds();
    // Randomised downwards by at most a fifth, never above the plan.
    EXPECT_LE(delay, want);
    EXPECT_GE(delay, want - want / 5);
    // Asking again while one is planned changes nothing.
    EXPECT_EQ(delay, reconnector.ScheduleReconnect().InMilliseconds());
    const int before = strategy_.connects;
    // One millisecond short of the delay, so the attempt must not have happened yet.
    Advance(static_cast<int>(delay) - 1);
    EXPECT_EQ(before, strategy_.connects);
    Advance(1);
    EXPECT_EQ(before + 1, strategy_.connects);
    EXPECT_FALSE(reconnector.pending());
  }
  reconnector.Reset();
  // Without the Reset this delay would be at least 24000 ms.
  EXPECT_LE(reconnector.ScheduleReconnect().InMilliseconds(), 1000);
}

TEST_F(SignalingReconnectorTest, CancelAndDestructionDropThePlannedAttempt) {
  {
    SignalingReconnector reconnector(&strategy_);
    reconnector.ScheduleReconnect();
    reconnector.Cancel();
    EXPECT_FALSE(reconnector.pending());
    Advance(2000);
    EXPECT_EQ(0, strategy_.connects);
    // Left planned on purpose: the end of the scope must drop it, and 60000 ms is well past its
    // delay of at most 2000.
    reconnector.ScheduleReconnect();
  }
  Advance(60000);
  EXPECT_EQ(0, strategy_.connects);
}

}  // namespace
}  // namespace duvazedi
