/*
 * Reads the two system clocks as whole microseconds and supplies the shared default clock objects.
 */
#include "base/time.h"

#include <time.h>

#include "base/clock.h"
#include "base/tick_clock.h"

namespace base {

TimeTicks TimeTicks::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut, not rounded: 2 s and 1999 ns give 2000001. The cast makes the
  // multiplication 64-bit.
  return TimeTicks(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

Time Time::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

const DefaultTickClock* DefaultTickClock::GetInstance() {
  static const DefaultTickClock instance;
  return &instance;
}

const DefaultClock* DefaultClock::GetInstance() {
  static const DefaultClock instance;
  return &instance;
}

}  // namespace base
