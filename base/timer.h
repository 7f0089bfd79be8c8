// Timers that run their task on the thread that started them (that thread's MessageLoop).
// Start, Stop, Reset and destruction happen on that thread; destroying or stopping a timer
// cancels the pending run.
#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include "base/callback.h"
#include "base/time.h"
#include "base/weak_ptr.h"

namespace base {

class TimerBase {
 public:
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  virtual ~TimerBase();

  void Start(TimeDelta delay, Closure task);
  void Stop();
  // Restarts the countdown with the same delay and task.
  void Reset();
  bool IsRunning() const { return running_; }
  TimeDelta GetCurrentDelay() const { return delay_; }

 protected:
  explicit TimerBase(bool repeating) : repeating_(repeating), weak_factory_(this) {}

 private:
  void Schedule();
  void OnFire();

  const bool repeating_;
  bool running_ = false;
  TimeDelta delay_;
  Closure task_;
  WeakPtrFactory<TimerBase> weak_factory_;
};

class OneShotTimer : public TimerBase {
 public:
  OneShotTimer() : TimerBase(false) {}
};

class RepeatingTimer : public TimerBase {
 public:
  RepeatingTimer() : TimerBase(true) {}
};

}  // namespace base

#endif  // BASE_TIMER_H_
