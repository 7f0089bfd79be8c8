#include "tools/client/rate_window.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

using base::TimeDelta;

// Twenty pictures of 1,000 bytes each in the first second, then nothing: the status line,
// read on its timer, falls to 0 fps once they are older than the window.
TEST(RateWindowTest, RatesFallWhenPacketsStop) {
  RateWindow rates(TimeDelta::FromSeconds(2));
  const base::TimeTicks start = base::TimeTicks::Now();
  for (int i = 0; i < 20; ++i) {
    rates.Add(start + TimeDelta::FromMilliseconds(50 * i), 1000, true);
  }
  rates.Add(start + TimeDelta::FromMilliseconds(990), 500, false);  // part of a picture
  const base::TimeTicks end = start + TimeDelta::FromSeconds(1);
  EXPECT_DOUBLE_EQ(10.0, rates.FramesPerSecond(end));
  EXPECT_DOUBLE_EQ(82.0, rates.KilobitsPerSecond(end));
  // Half of them are older than two seconds one and a half seconds later.
  EXPECT_DOUBLE_EQ(5.0, rates.FramesPerSecond(start + TimeDelta::FromMilliseconds(2500)));
  EXPECT_DOUBLE_EQ(0.0, rates.FramesPerSecond(start + TimeDelta::FromSeconds(4)));
  EXPECT_DOUBLE_EQ(0.0, rates.KilobitsPerSecond(start + TimeDelta::FromSeconds(4)));
}

}  // namespace
}  // namespace duvazedi
