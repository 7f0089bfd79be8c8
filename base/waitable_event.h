// An event threads can wait on. Manual reset: stays signalled until Reset. Auto reset:
// releases one waiter and returns to unsignalled.
#ifndef BASE_WAITABLE_EVENT_H_
#define BASE_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace base {

class WaitableEvent {
 public:
  WaitableEvent(bool manual_reset, bool initially_signaled)
      : manual_reset_(manual_reset), signaled_(initially_signaled) {}
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  // For an auto-reset event a true answer consumes the signal.
  bool IsSignaled();
  void Wait();
  // Answers whether the event was signalled before |timeout| passed.
  bool TimedWait(TimeDelta timeout);

 private:
  const bool manual_reset_;
  bool signaled_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace base

#endif  // BASE_WAITABLE_EVENT_H_
