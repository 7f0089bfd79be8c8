/*
 * Covers both reset modes and timed waits, using extra threads where a wake-up has to cross from
 * one to another.
 */
#include "base/waitable_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

constexpr TimeDelta kTimeout = TimeDelta::FromSeconds(10);
constexpr TimeDelta kShort = TimeDelta::FromMilliseconds(20);

TEST(WaitableEventTest, ManualResetStaysSignalledUntilReset) {
  WaitableEvent event(true, false);
  EXPECT_FALSE(event.IsSignaled());
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  // Asked twice on purpose: with manual reset, a query must not consume the signal.
  EXPECT_TRUE(event.IsSignaled());
  event.Wait();
  EXPECT_TRUE(event.TimedWait(kShort));
  event.Reset();
  EXPECT_FALSE(event.IsSignaled());
  EXPECT_FALSE(event.TimedWait(kShort));
}

TEST(WaitableEventTest, AutoResetReleasesOneWaitAtATime) {
  WaitableEvent event(false, true);
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());
  event.Signal();
  EXPECT_TRUE(event.TimedWait(kShort));
  EXPECT_FALSE(event.TimedWait(kShort));

  // Two waiters, one signal: exactly one wakes; the second signal wakes the other.
  std::atomic<int> woken{0};
  // Lets the test wait until the first waiter is through; manual reset makes the second waiter's
  // signal harmless.
  WaitableEvent counted(true, false);
  auto waiter = [&] {
    if (event.TimedWait(kTimeout)) {
      ++woken;
      counted.Signal();
    }
  };
  std::thread a(waiter), b(waiter);
  event.Signal();
  ASSERT_TRUE(counted.TimedWait(kTimeout));
  // Not a race: the waiter cleared the flag inside TimedWait, before it signalled |counted|.
  EXPECT_FALSE(event.IsSignaled()) << "the signal was not consumed by the waiter";
  EXPECT_EQ(woken, 1);
  event.Signal();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
}

TEST(WaitableEventTest, TimedWaitTimesOutOrWakesOnSignalFromAnotherThread) {
  WaitableEvent event(true, false);
  TimeTicks start = TimeTicks::Now();
  EXPECT_FALSE(event.TimedWait(kShort));
  EXPECT_GE(TimeTicks::Now() - start, kShort);
  // A negative timeout has already passed, so the unsignalled event answers false without waiting.
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(-5)));

  // The signal may come before or after the wait begins; the flag stays set, so both orders
  // succeed.
  std::thread signaller([&] { event.Signal(); });
  // A very long (even the maximum) timeout is a plain wait, not an overflow.
  EXPECT_TRUE(event.TimedWait(TimeDelta::Max()));
  signaller.join();
}

}  // namespace
}  // namespace base
