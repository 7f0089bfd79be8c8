// For tests and benchmarks: runs the current thread's loop until a condition holds.
#ifndef BASE_TESTING_RUN_LOOP_UNTIL_H_
#define BASE_TESTING_RUN_LOOP_UNTIL_H_

#include <functional>

#include "base/message_loop.h"
#include "base/time.h"
#include "base/timer.h"

namespace base {

// Runs MessageLoop::current() until |done| holds or |timeout| passes, checking every
// millisecond; answers done(). The loop keeps serving tasks and GLib sources meanwhile.
inline bool RunLoopUntil(const std::function<bool()>& done,
                         TimeDelta timeout = TimeDelta::FromSeconds(20)) {
  MessageLoop* loop = MessageLoop::current();
  TimeTicks deadline = TimeTicks::Now() + timeout;
  RepeatingTimer check;
  check.Start(TimeDelta::FromMilliseconds(1), Closure([&] {
                if (done() || TimeTicks::Now() >= deadline) loop->Quit();
              }));
  if (!done()) loop->Run();
  return done();
}

}  // namespace base

#endif  // BASE_TESTING_RUN_LOOP_UNTIL_H_
