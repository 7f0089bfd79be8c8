// The wall clock, for code that keeps time across restarts or shows it (expiry of stored
// entries, time stamps). Components that need it take a Clock* so a test can pass a
// base::TestClock (base/testing/test_clock.h); the default is DefaultClock::GetInstance().
// Now may be called from any thread.
#ifndef BASE_CLOCK_H_
#define BASE_CLOCK_H_

#include "base/time.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// Time::Now().
class DefaultClock : public Clock {
 public:
  static const DefaultClock* GetInstance();
  Time Now() const override { return Time::Now(); }
};

}  // namespace base

#endif  // BASE_CLOCK_H_
