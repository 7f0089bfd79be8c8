// The monotonic clock a MessageLoop schedules by: delayed tasks and timers become due when
// this clock reaches their time. Real time by default; a test gives a loop a
// base::TestTickClock (base/testing/test_tick_clock.h) and advances it, so a ten-minute
// timer can be tested in microseconds.
//
// NowTicks may be called from any thread. A loop registers itself as an observer for its
// whole life, so the clock must outlive every loop that reads it. A clock that can jump
// calls OnClockAdvanced on each observer after the jump (from the thread that moved it);
// the real clock never jumps and keeps no observers.
#ifndef BASE_TICK_CLOCK_H_
#define BASE_TICK_CLOCK_H_

#include "base/time.h"

namespace base {

class TickClock {
 public:
  class Observer {
   public:
    virtual void OnClockAdvanced() = 0;

   protected:
    virtual ~Observer() = default;
  };

  virtual ~TickClock() = default;
  virtual TimeTicks NowTicks() const = 0;
  virtual void AddObserver(Observer* observer) const {}
  virtual void RemoveObserver(Observer* observer) const {}
};

// TimeTicks::Now().
class DefaultTickClock : public TickClock {
 public:
  static const DefaultTickClock* GetInstance();
  TimeTicks NowTicks() const override { return TimeTicks::Now(); }
};

}  // namespace base

#endif  // BASE_TICK_CLOCK_H_
