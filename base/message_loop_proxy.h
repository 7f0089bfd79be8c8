// A thread-safe, reference-counted handle on one thread's task runner, usable from any
// thread. Posting answers false and drops the task once the target is gone.
//
// Task names have the form "duvazedi::Class::Method"; they travel with the task and appear
// in verbose logs (level 3) when it runs.
#ifndef BASE_MESSAGE_LOOP_PROXY_H_
#define BASE_MESSAGE_LOOP_PROXY_H_

#include <cstdint>

#include "base/callback.h"
#include "base/ref_counted.h"
#include "base/time.h"

namespace base {

class MessageLoopProxy : public RefCountedThreadSafe<MessageLoopProxy> {
 public:
  bool PostTask(const char* name, OnceClosure task) {
    return PostDelayedTask(name, std::move(task), TimeDelta());
  }
  bool PostDelayedTask(const char* name, OnceClosure task, int64_t delay_ms) {
    return PostDelayedTask(name, std::move(task), TimeDelta::FromMilliseconds(delay_ms));
  }
  virtual bool PostDelayedTask(const char* name, OnceClosure task, TimeDelta delay) = 0;
  // True when tasks posted here run on the calling thread.
  virtual bool BelongsToCurrentThread() = 0;

  // The proxy of the current thread's MessageLoop, or null when it has none.
  static scoped_refptr<MessageLoopProxy> current();

 protected:
  friend class RefCountedThreadSafe<MessageLoopProxy>;
  MessageLoopProxy() = default;
  virtual ~MessageLoopProxy() = default;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_PROXY_H_
