#include "duvazedi/base/running_average.h"

#include <thread>
#include <vector>

#include "base/testing/test_name.h"
#include "gtest/gtest.h"

namespace duvazedi {
namespace {

struct AverageCase {
  const char* name;
  int window;
  std::vector<int64_t> values;
  double expected;
};

class RunningAverageTest : public testing::TestWithParam<AverageCase> {};

TEST_P(RunningAverageTest, AveragesTheLastWindowOfSamples) {
  RunningAverage average(GetParam().window);
  for (int64_t v : GetParam().values) average.Record(v);
  EXPECT_DOUBLE_EQ(GetParam().expected, average.Average());
}

INSTANTIATE_TEST_SUITE_P(Cases, RunningAverageTest,
                         testing::Values(AverageCase{"NoSamplesYet", 3, {}, 0.0},
                                         AverageCase{"FewerThanTheWindow", 3, {7}, 7.0},
                                         AverageCase{
                                             "OldestSampleDropsOut", 3, {10, 20, 30, 40}, 30.0},
                                         AverageCase{"NotTruncatedToAnInteger", 3, {1, 2}, 1.5},
                                         AverageCase{"WindowOfOne", 1, {5, 9}, 9.0},
                                         AverageCase{"NegativeSamples", 2, {-4, 4, -10}, -3.0}),
                         base::NameMember());

TEST(RunningAverageDeathTest, ZeroWindowIsFatal) {
  EXPECT_DEATH(RunningAverage(0), "Check failed: window_size_. ");
}

// Two threads record at once, as capture and encode do; the sum must stay consistent with
// the samples kept (run under TSan to see the locking).
TEST(RunningAverageTest, ConcurrentRecordsKeepTheSumConsistent) {
  RunningAverage average(3);
  auto record = [&average] {
    for (int i = 0; i < 10000; ++i) average.Record(6);
  };
  std::thread a(record), b(record);
  a.join();
  b.join();
  EXPECT_DOUBLE_EQ(6.0, average.Average());
}

}  // namespace
}  // namespace duvazedi
