// The part of a MessageLoop that waits. A pump runs the loop's work through its Delegate
// and sleeps when there is none; ScheduleWork (any thread) wakes it.
#ifndef BASE_MESSAGE_PUMP_H_
#define BASE_MESSAGE_PUMP_H_

#include "base/time.h"

namespace base {

class MessagePump {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Runs the immediate tasks queued so far; answers whether it ran any.
    virtual bool DoWork() = 0;
    // Runs the delayed tasks that are due. Sets |next_delayed_work_time| to the time of the
    // earliest one left (null if none). Answers whether it ran any.
    virtual bool DoDelayedWork(TimeTicks* next_delayed_work_time) = 0;
    // Called when nothing else is due; answers whether it did anything.
    virtual bool DoIdleWork() = 0;
    // The time delayed work is scheduled by (any thread).
    virtual TimeTicks NowTicks() const = 0;
  };

  virtual ~MessagePump() = default;

  // Loop thread: runs until Quit.
  virtual void Run(Delegate* delegate) = 0;
  // Loop thread: Run returns after the current piece of work.
  virtual void Quit() = 0;
  // Any thread: there is new immediate work.
  virtual void ScheduleWork() = 0;
  // Loop thread: the earliest delayed work is now at |delayed_work_time|.
  virtual void ScheduleDelayedWork(TimeTicks delayed_work_time) = 0;
};

}  // namespace base

#endif  // BASE_MESSAGE_PUMP_H_
