#include "base/message_pump_default.h"

#include <chrono>

namespace base {
namespace {
constexpr TimeDelta kMaxWait = TimeDelta::FromSeconds(24 * 3600);
}

void MessagePumpDefault::Run(Delegate* delegate) {
  keep_running_ = true;
  for (;;) {
    bool did_work = delegate->DoWork();
    if (!keep_running_) break;
    did_work |= delegate->DoDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;
    if (did_work) continue;
    did_work = delegate->DoIdleWork();
    if (!keep_running_) break;
    if (did_work) continue;

    // Read the clock before taking the lock: a test clock wakes the pump (taking the lock)
    // while it holds its own.
    TimeTicks now = delayed_work_time_.is_null() ? TimeTicks() : delegate->NowTicks();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!work_scheduled_) {
      if (delayed_work_time_.is_null()) {
        cv_.wait(lock, [this] { return work_scheduled_; });
      } else {
        TimeDelta wait = delayed_work_time_ - now;
        // Far-off deadlines wait in slices; the loop simply checks again.
        if (wait > kMaxWait) wait = kMaxWait;
        if (wait > TimeDelta()) {
          cv_.wait_for(lock, std::chrono::microseconds(wait.InMicroseconds()),
                       [this] { return work_scheduled_; });
        }
      }
    }
    work_scheduled_ = false;
  }
  keep_running_ = true;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

void MessagePumpDefault::ScheduleWork() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_scheduled_ = true;
  }
  cv_.notify_one();
}

void MessagePumpDefault::ScheduleDelayedWork(TimeTicks delayed_work_time) {
  // Called on the loop thread only, between waits.
  delayed_work_time_ = delayed_work_time;
}

}  // namespace base
