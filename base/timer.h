// Timers that run their task on the thread that started them (that thread's MessageLoop).
// Start, Stop, Reset and destruction happen on that thread; destroying or stopping a timer
// cancels the pending run.
//
// A timer started again while running (without Stop) keeps the task it posted when that
// task is due no later than the new time: the task, run early, posts itself again for the
// rest. Code that restarts a timer on every frame or packet then posts nothing, where a
// task each time would wake the thread later only to find the timer restarted. Stop
// cancels the posted task, so that no weak pointer to the timer is left behind.
#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include "base/callback.h"
#include "base/time.h"
#include "base/weak_ptr.h"

namespace base {

class MessageLoop;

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
  // Posts the run for |run_time| on the current loop, in place of any posted before.
  void Schedule(TimeTicks run_time);
  void OnFire();

  const bool repeating_;
  bool running_ = false;
  TimeDelta delay_;
  Closure task_;
  // When the task is to run (on the loop's clock), and the run posted, if any: its loop
  // and when it is due.
  TimeTicks desired_run_time_;
  MessageLoop* scheduled_loop_ = nullptr;
  TimeTicks scheduled_run_time_;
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
