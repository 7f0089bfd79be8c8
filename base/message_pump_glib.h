// A pump that runs a GLib main context as the thread-default context, so GLib sources
// (libnice agents, socket watches, GLib timeouts) and posted tasks share one thread and
// one wait. Posting wakes the context with g_main_context_wakeup; delayed work is a
// timeout computed in the pump's own GSource.
#ifndef BASE_MESSAGE_PUMP_GLIB_H_
#define BASE_MESSAGE_PUMP_GLIB_H_

#include <atomic>

#include "base/message_pump.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace base {

class MessagePumpGlib : public MessagePump {
 public:
  // Uses |context| (a reference is taken) or, when null, a new private context. Construct
  // and destroy it on the thread that runs it: it is that thread's default context
  // meanwhile.
  explicit MessagePumpGlib(GMainContext* context = nullptr);
  ~MessagePumpGlib() override;

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(TimeTicks delayed_work_time) override;

  GMainContext* context() const { return context_; }

  // Used by the GSource callbacks.
  int TimeoutForPoll();
  bool HasPendingWork();
  void DispatchWork();

 private:
  GMainContext* context_;
  GSource* work_source_;
  Delegate* delegate_ = nullptr;
  bool keep_running_ = true;
  std::atomic<bool> work_scheduled_{false};
  TimeTicks delayed_work_time_;
  std::atomic<int> wakeups_{0};

 public:
  // Number of ScheduleWork calls (context wake-ups) so far; lets tests check that a burst
  // of posts wakes the loop once.
  int wakeups() const { return wakeups_.load(); }
};

}  // namespace base

#endif  // BASE_MESSAGE_PUMP_GLIB_H_
