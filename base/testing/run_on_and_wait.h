// For tests and benchmarks: runs work on another thread's loop and waits for it there.
#ifndef BASE_TESTING_RUN_ON_AND_WAIT_H_
#define BASE_TESTING_RUN_ON_AND_WAIT_H_

#include <memory>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "base/time.h"
#include "base/waitable_event.h"

namespace base {

// Runs |task| on |loop| and waits until it has run; false when it could not be posted or
// did not run within |timeout|. A task that runs late still finds what it signals.
inline bool RunOnAndWait(MessageLoopProxy* loop, const Closure& task,
                         TimeDelta timeout = TimeDelta::FromSeconds(20)) {
  auto done = std::make_shared<WaitableEvent>(true, false);
  if (!loop->PostTask("base::RunOnAndWait", Closure([task, done] {
                        task.Run();
                        done->Signal();
                      }))) {
    return false;
  }
  return done->TimedWait(timeout);
}

// Returns once |loop| has run what was posted to it before; false after |timeout|.
inline bool FlushLoop(MessageLoopProxy* loop, TimeDelta timeout = TimeDelta::FromSeconds(20)) {
  return RunOnAndWait(loop, Closure([] {}), timeout);
}

}  // namespace base

#endif  // BASE_TESTING_RUN_ON_AND_WAIT_H_
