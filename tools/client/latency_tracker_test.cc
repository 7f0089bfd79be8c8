#include "tools/client/latency_tracker.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

base::TimeTicks At(int ms) { return base::TimeTicks() + base::TimeDelta::FromMilliseconds(ms); }

TEST(LatencyTrackerTest, OneSamplePerEchoedNumberOnItsFirstPacket) {
  LatencyTracker tracker;
  tracker.OnEventSent(1, At(0));
  tracker.OnEventSent(2, At(10));
  tracker.OnEventSent(3, At(20));
  tracker.OnPacketDecoded(1, At(30));  // 30 ms for event 1
  tracker.OnPacketDecoded(1, At(35));  // a later packet of the same number counts no more
  // Event 2 was taken in but 3 was newer when the host captured: 2 gets no sample.
  tracker.OnPacketDecoded(3, At(60));
  tracker.OnPacketDecoded(2, At(70));  // out of order: nothing left for it
  EXPECT_EQ((std::vector<double>{30, 40}), tracker.samples_ms());
}

TEST(LatencyTrackerTest, EchoesOfUnknownNumbersGiveNothing) {
  LatencyTracker tracker;
  tracker.OnPacketDecoded(5, At(1));  // nothing was sent
  tracker.OnEventSent(7, At(2));
  tracker.OnEventSent(7, At(3));      // not newer: ignored
  tracker.OnPacketDecoded(6, At(4));  // older than anything pending
  tracker.OnPacketDecoded(7, At(12));
  EXPECT_EQ(std::vector<double>{10}, tracker.samples_ms());
}

TEST(LatencyTrackerTest, PendingEventsAreBounded) {
  LatencyTracker tracker;
  for (int64_t n = 1; n <= static_cast<int64_t>(LatencyTracker::kMaxPending) + 10; ++n) {
    tracker.OnEventSent(n, At(0));
  }
  tracker.OnPacketDecoded(1, At(5));  // forgotten
  EXPECT_TRUE(tracker.samples_ms().empty());
  tracker.OnPacketDecoded(11, At(5));
  EXPECT_EQ(std::vector<double>{5}, tracker.samples_ms());
}

TEST(LatencyTrackerTest, QuantilesByNearestRank) {
  LatencyTracker tracker;
  EXPECT_EQ(0, tracker.Quantile(0.5));
  for (int n = 1; n <= 20; ++n) {
    tracker.OnEventSent(n, At(0));
    tracker.OnPacketDecoded(n, At(n));  // samples 1..20 ms
  }
  EXPECT_EQ(10, tracker.Quantile(0.5));
  EXPECT_EQ(19, tracker.Quantile(0.95));
  EXPECT_EQ(20, tracker.Quantile(1.0));
  EXPECT_EQ(1, tracker.Quantile(0.0));
}

}  // namespace
}  // namespace duvazedi
