// Wraps a task runner so that its owner can cancel, in one step, every task it posted
// that has not run yet: Detach (or destruction) turns them all into no-ops. The tasks
// stay queued and are freed when they run or when the task runner drops them.
//
// Created, detached and destroyed on the task runner's thread. Posting works from any
// thread, but a post racing with Detach may still run; post from the runner's thread when
// that matters.
#ifndef DUVAZEDI_BASE_SCOPED_THREAD_PROXY_H_
#define DUVAZEDI_BASE_SCOPED_THREAD_PROXY_H_

#include <cstdint>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"

namespace duvazedi {

class ScopedThreadProxy {
 public:
  explicit ScopedThreadProxy(scoped_refptr<base::MessageLoopProxy> message_loop);
  ScopedThreadProxy(const ScopedThreadProxy&) = delete;
  ScopedThreadProxy& operator=(const ScopedThreadProxy&) = delete;
  ~ScopedThreadProxy();

  void PostTask(const char* name, base::OnceClosure closure);
  void PostDelayedTask(const char* name, base::OnceClosure closure, int64_t delay_ms);

  // Cancels every task posted so far that has not run, and every later post.
  void Detach();

 private:
  class Core;
  scoped_refptr<Core> core_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_SCOPED_THREAD_PROXY_H_
