// At-exit manager, random numbers, callbacks and reference counting.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/callback.h"
#include "base/rand_util.h"
#include "base/ref_counted.h"
#include "base/testing/test_name.h"
#include "base/weak_ptr.h"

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

INSTANTIATE_TEST_SUITE_P(
    Ranges, RandIntTest,
    ::testing::Values(RandRange{0, 0}, RandRange{-5, 4}, RandRange{10000, 10009},
                      RandRange{INT_MAX - 1, INT_MAX}, RandRange{INT_MIN, INT_MIN + 2},
                      RandRange{INT_MIN, INT_MAX}, RandRange{0, 1 << 30}),
    base::NameFrom([](const RandRange& r) { return base::TestName(r.min, "_to_", r.max); }));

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

class Sink {
 public:
  void Take(std::unique_ptr<int> value) { taken.push_back(*value); }
  std::vector<int> taken;
  WeakPtrFactory<Sink> weak_factory{this};
};

// Records its destruction, to see when a callback lets go of what it carries.
struct Carried {
  explicit Carried(bool* destroyed) : destroyed(destroyed) {}
  ~Carried() { *destroyed = true; }
  bool* destroyed;
};

TEST(OnceCallbackTest, BindOnceMovesItsValuesIntoTheOneCall) {
  Sink sink;
  OnceClosure take =
      BindOnce(&Sink::Take, sink.weak_factory.GetWeakPtr(), std::make_unique<int>(7));
  OnceClosure moved = std::move(take);
  EXPECT_TRUE(take.is_null());
  std::move(moved).Run();
  EXPECT_TRUE(moved.is_null());
  EXPECT_EQ(sink.taken, std::vector<int>({7}));

  // Bound to a pointer that died: no call, and the value is freed with the callback.
  bool destroyed = false;
  auto dead = std::make_unique<Sink>();
  OnceClosure to_dead =
      BindOnce([](Sink* target, std::unique_ptr<Carried>) { target->taken.push_back(1); },
               dead->weak_factory.GetWeakPtr(), std::make_unique<Carried>(&destroyed));
  dead.reset();
  std::move(to_dead).Run();
  EXPECT_TRUE(destroyed);
}

TEST(OnceCallbackTest, IsNullDuringItsRunAndFreesWhatItCarriesAfterwards) {
  bool destroyed = false;
  OnceCallback<int(int)> cb;
  cb = [&, carried = std::make_unique<Carried>(&destroyed)](int v) {
    EXPECT_TRUE(cb.is_null());
    EXPECT_FALSE(destroyed);
    // The callee may set the next one.
    cb = [](int w) { return w * 10; };
    return v + 1;
  };
  EXPECT_EQ(std::move(cb).Run(1), 2);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(std::move(cb).Run(2), 20);

  // A repeating callback converts, and a null one stays null.
  Callback<int(int)> twice([](int v) { return v * 2; });
  OnceCallback<int(int)> once(twice);
  EXPECT_EQ(std::move(once).Run(4), 8);
  EXPECT_EQ(twice.Run(5), 10);
  EXPECT_TRUE(OnceClosure(Closure()).is_null());
}

TEST(WeakPtrTest, AFactoryInvalidatedMayServeAnotherThread) {
  Sink sink;
  WeakPtr<Sink> weak = sink.weak_factory.GetWeakPtr();
  EXPECT_EQ(weak.get(), &sink);
  sink.weak_factory.InvalidateWeakPtrs();
  EXPECT_EQ(weak.get(), nullptr);
  // Handed over: the next pointer belongs to the thread that makes it.
  std::thread([&] {
    WeakPtr<Sink> there = sink.weak_factory.GetWeakPtr();
    EXPECT_EQ(there.get(), &sink);
    sink.weak_factory.InvalidateWeakPtrs();
  }).join();
}

#if DCHECK_IS_ON()
TEST(WeakPtrDeathTest, UseOnAnotherThreadIsFatalInDebugBuilds) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  Sink sink;
  WeakPtr<Sink> weak = sink.weak_factory.GetWeakPtr();
  // Copying one elsewhere is fine; looking through it there is not.
  EXPECT_DEATH(std::thread([weak] { (void)weak.get(); }).join(),
               "Check failed: flag_->OnOwningThread\\(\\)");
  // Nor is invalidating from elsewhere while pointers are out.
  EXPECT_DEATH(std::thread([&] { sink.weak_factory.InvalidateWeakPtrs(); }).join(),
               "OnOwningThread");
}
#endif

}  // namespace
}  // namespace base
