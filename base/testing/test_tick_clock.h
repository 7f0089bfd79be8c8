// For tests: a monotonic clock that moves only when the test says so. Give it to the
// loops under test (MessageLoop's constructor, Thread::Options::tick_clock); Advance wakes
// each of them, and they run the delayed tasks and timers that became due: on another
// thread at once, on the test's own thread at its next RunUntilIdle.
//
// Thread-safe. Must outlive the loops that read it. It starts at an arbitrary non-null
// time, so "not set" (a null TimeTicks) stays distinguishable.
//
// A loop on this clock never times out by itself: base::RunLoopUntil's polling timer also
// waits for Advance, so wait on such a loop with RunUntilIdle instead.
#ifndef BASE_TESTING_TEST_TICK_CLOCK_H_
#define BASE_TESTING_TEST_TICK_CLOCK_H_

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/tick_clock.h"

namespace base {

class TestTickClock : public TickClock {
 public:
  TestTickClock() = default;
  TestTickClock(const TestTickClock&) = delete;
  TestTickClock& operator=(const TestTickClock&) = delete;

  TimeTicks NowTicks() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  // Moves the clock forward by |delta| (not backward: a monotonic clock never does).
  void Advance(TimeDelta delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delta > TimeDelta()) now_ += delta;
    // Under the lock, so a loop cannot finish removing itself while it is being woken.
    for (Observer* observer : observers_) observer->OnClockAdvanced();
  }

  void AddObserver(Observer* observer) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(observer);
  }
  void RemoveObserver(Observer* observer) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }

 private:
  mutable std::mutex mutex_;
  TimeTicks now_ = TimeTicks::FromInternalValue(1000000);  // Guarded by mutex_.
  mutable std::vector<Observer*> observers_;               // Guarded by mutex_.
};

}  // namespace base

#endif  // BASE_TESTING_TEST_TICK_CLOCK_H_
