/*
 * Drives both timer kinds with delayed tasks bound to a weak pointer, so cancelling means
 * invalidating that pointer, not searching the loop's queue.
 */
#include "base/timer.h"

#include "base/logging.h"
#include "base/message_loop.h"

namespace base {

TimerBase::~TimerBase() { Stop(); }

void TimerBase::Start(TimeDelta delay, Closure task) {
  delay_ = delay;
  task_ = std::move(task);
  Reset();
}

void TimerBase::Stop() {
  running_ = false;
  weak_factory_.InvalidateWeakPtrs();
}

void TimerBase::Reset() {
  CHECK(MessageLoop::current());
  weak_factory_.InvalidateWeakPtrs();
  running_ = true;
  Schedule();
}

void TimerBase::Schedule() {
  MessageLoop::current()->PostDelayedTask(
      "base::Timer::OnFire", Bind(&TimerBase::OnFire, weak_factory_.GetWeakPtr()), delay_);
}

void TimerBase::OnFire() {
  if (!running_) return;
  // A copy, because the member is cleared below or may die with the timer while the task runs.
  Closure task = task_;
  if (repeating_) {
    // Posted before the task runs, so a Stop inside the task cancels this next run too.
    Schedule();
  } else {
    running_ = false;
    task_.Reset();
  }
  // The task may destroy the timer; nothing touches |this| afterwards.
  task.Run();
}

}  // namespace base
