// A pump that sleeps on a condition variable between pieces of work.
#ifndef BASE_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_PUMP_DEFAULT_H_

#include <condition_variable>
#include <mutex>

#include "base/message_pump.h"

namespace base {

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault() = default;

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(TimeTicks delayed_work_time) override;

 private:
  bool keep_running_ = true;
  TimeTicks delayed_work_time_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool work_scheduled_ = false;  // Guarded by mutex_.
};

}  // namespace base

#endif  // BASE_MESSAGE_PUMP_DEFAULT_H_
