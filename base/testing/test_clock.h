// For tests: a wall clock that shows what the test sets. Thread-safe; starts at
// 2020-01-01 00:00:00 UTC.
#ifndef BASE_TESTING_TEST_CLOCK_H_
#define BASE_TESTING_TEST_CLOCK_H_

#include <mutex>

#include "base/clock.h"

namespace base {

class TestClock : public Clock {
 public:
  Time Now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void SetNow(Time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
  }
  void Advance(TimeDelta delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now_ + delta;
  }

 private:
  mutable std::mutex mutex_;
  Time now_ = Time::FromTimeT(1577836800);  // Guarded by mutex_.
};

}  // namespace base

#endif  // BASE_TESTING_TEST_CLOCK_H_
