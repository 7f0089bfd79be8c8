// At-exit manager, random numbers, callbacks and reference counting.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/callback.h"
#include "base/rand_util.h"
#include "base/ref_counted.h"

namespace base {
namespace {

TEST(AtExitManagerTest, RunsCallbacksLastRegisteredFirst) {
  std::vector<int> order;
  {
    AtExitManager manager;
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(AtExitManager::RegisterTask(Closure([&order, i] { order.push_back(i); })));
    }
    ASSERT_TRUE(AtExitManager::RegisterCallback(
        [](void* p) { static_cast<std::vector<int>*>(p)->push_back(4); }, &order));
    {
      // An inner manager runs only its own callbacks and hands back to the outer one.
      AtExitManager inner;
      ASSERT_TRUE(AtExitManager::RegisterTask(Closure([&order] { order.push_back(10); })));
    }
    EXPECT_EQ(order, std::vector<int>({10}));
    // A callback that registers another during processing: that one runs too.
    ASSERT_TRUE(AtExitManager::RegisterTask(Closure([&order] {
      order.push_back(5);
      AtExitManager::RegisterTask(Closure([&order] { order.push_back(6); }));
    })));
  }
  // The inner manager gave 10. The outer one then pops its newest task, which adds 5 and registers
  // the task for 6; that is now on top, so it runs before 4, 3, 2 and 1.
  EXPECT_EQ(order, std::vector<int>({10, 5, 6, 4, 3, 2, 1}));
  // With both managers destroyed the global pointer is null again, so registration is refused.
  EXPECT_FALSE(AtExitManager::RegisterTask(Closure([] {})));
}

struct RandRange {
  int min, max;
};

class RandIntTest : public ::testing::TestWithParam<RandRange> {};

TEST_P(RandIntTest, StaysWithinBounds) {
  RandRange r = GetParam();
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int v = RandInt(r.min, r.max);
    ASSERT_GE(v, r.min);
    ASSERT_LE(v, r.max);
    seen.insert(v);
  }
  // Widened before subtracting: INT_MIN to INT_MAX spans 4294967296 values, which an int cannot
  // hold.
  int64_t width = static_cast<int64_t>(r.max) - r.min + 1;
  // Small ranges are covered completely; wide ones are at least not constant.
  if (width <= 10) {
    // If the draws are even, 2000 of them over at most 10 values miss one with negligible
    // probability.
    EXPECT_EQ(static_cast<int64_t>(seen.size()), width);
  } else {
    EXPECT_GT(seen.size(), 1000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RandIntTest,
                         ::testing::Values(RandRange{0, 0}, RandRange{-5, 4},
                                           RandRange{10000, 10009}, RandRange{INT_MAX - 1, INT_MAX},
                                           RandRange{INT_MIN, INT_MIN + 2},
                                           RandRange{INT_MIN, INT_MAX}, RandRange{0, 1 << 30}));

TEST(RandBytesTest, FillsTheWholeBuffer) {
  std::string a = RandBytesAsString(64), b = RandBytesAsString(64);
  EXPECT_EQ(a.size(), 64u);
  // Two equal 64-byte results from a working generator are practically impossible, so a match
  // means the buffer was not filled at random.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(64, '\0'));
  EXPECT_EQ(RandBytesAsString(0), "");
}

class Tracked : public RefCountedThreadSafe<Tracked> {
 public:
  explicit Tracked(bool* deleted) : deleted_(deleted) {}
  int Value(int x) { return x + 1; }

 private:
  friend class RefCountedThreadSafe<Tracked>;
  // Private, so only the reference-counting base, a friend, can delete the object; the flag tells
  // the test when that happened.
  ~Tracked() { *deleted_ = true; }
  bool* deleted_;
};

TEST(CallbackTest, BoundReferenceKeepsTheObjectAliveUntilTheCallbackGoes) {
  bool deleted = false;
  Callback<int(int)> cb;
  {
    scoped_refptr<Tracked> t = MakeRefCounted<Tracked>(&deleted);
    // Bind copies |t| into the callback, so a second reference remains when |t| leaves scope.
    cb = Bind(&Tracked::Value, t);
  }
  EXPECT_FALSE(deleted);
  EXPECT_EQ(cb.Run(41), 42);
  // Resetting destroys the bound copy and with it the last reference.
  cb.Reset();
  EXPECT_TRUE(cb.is_null());
  EXPECT_TRUE(deleted);
}

TEST(CallbackTest, ResetAndRunLetsTheReceiverReplaceTheCallback) {
  Callback<void(int)> cb;
  std::vector<int> got;
  cb = Callback<void(int)>([&](int v) {
    got.push_back(v);
    EXPECT_TRUE(cb.is_null());  // Reset before it runs.
    cb = Callback<void(int)>([&](int w) { got.push_back(w * 10); });
  });
  ResetAndRun(cb, 1);
  // Runs the replacement set during the first call, which stores 2 * 10 = 20.
  ResetAndRun(cb, 2);
  EXPECT_EQ(got, std::vector<int>({1, 20}));
}

}  // namespace
}  // namespace base
