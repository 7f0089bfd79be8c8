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
  scheduled_loop_ = nullptr;
  weak_factory_.InvalidateWeakPtrs();
}

void TimerBase::Reset() {
  MessageLoop* loop = MessageLoop::current();
  CHECK(loop);
  running_ = true;
  desired_run_time_ = loop->tick_clock()->NowTicks() + delay_;
  if (scheduled_loop_ == loop && scheduled_run_time_ <= desired_run_time_) return;
  Schedule(desired_run_time_);
}

void TimerBase::Schedule(TimeTicks run_time) {
  weak_factory_.InvalidateWeakPtrs();
  MessageLoop* loop = MessageLoop::current();
  const TimeTicks now = loop->tick_clock()->NowTicks();
  scheduled_loop_ = loop;
  scheduled_run_time_ = run_time;
  loop->PostDelayedTask("base::Timer::OnFire", Bind(&TimerBase::OnFire, weak_factory_.GetWeakPtr()),
                        run_time > now ? run_time - now : TimeDelta());
}

void TimerBase::OnFire() {
  scheduled_loop_ = nullptr;
  if (!running_) return;
  const TimeTicks now = MessageLoop::current()->tick_clock()->NowTicks();
  if (now < desired_run_time_) {
    Schedule(desired_run_time_);  // restarted since this run was posted
    return;
  }
  Closure task = task_;
  if (repeating_) {
    desired_run_time_ = now + delay_;
    Schedule(desired_run_time_);
  } else {
    running_ = false;
    task_.Reset();
  }
  // The task may destroy the timer; nothing touches |this| afterwards.
  task.Run();
}

}  // namespace base
