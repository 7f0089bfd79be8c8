#include "duvazedi/base/running_average.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace duvazedi {
namespace {

struct AverageCase {
  int window;
  std::vector<int64_t> values;
  double expected;
};
void PrintTo(const AverageCase& c, std::ostream* os) {
  *os << "window " << c.window << ", " << c.values.size() << " values";
}

class RunningAverageTest : public testing::TestWithParam<AverageCase> {};

TEST_P(RunningAverageTest, AveragesTheLastWindowOfSamples) {
  RunningAverage average(GetParam().window);
  for (int64_t v : GetParam().values) average.Record(v);
  EXPECT_DOUBLE_EQ(GetParam().expected, average.Average());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningAverageTest,
    testing::Values(AverageCase{3, {}, 0.0},                 // no samples yet
                    AverageCase{3, {7}, 7.0},                // fewer than the window
                    AverageCase{3, {10, 20, 30, 40}, 30.0},  // oldest sample drops out
                    AverageCase{3, {1, 2}, 1.5},             // not truncated to an integer
                    AverageCase{1, {5, 9}, 9.0}, AverageCase{2, {-4, 4, -10}, -3.0}));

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
