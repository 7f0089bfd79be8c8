// The task runner of the browser's plug-in thread. That thread runs no MessageLoop of
// ours; the browser drives it. Posting hands each task to the Delegate (the plug-in
// instance), which asks the browser to call it back on the plug-in thread, now or after a
// delay. Detach cuts the proxy off from a delegate that is about to go away: later posts
// are refused, and calls already handed to the browser do nothing when they come back.
#ifndef DUVAZEDI_BASE_PLUGIN_MESSAGE_LOOP_PROXY_H_
#define DUVAZEDI_BASE_PLUGIN_MESSAGE_LOOP_PROXY_H_

#include <thread>

#include "base/lock.h"
#include "base/message_loop_proxy.h"

namespace duvazedi {

class PluginMessageLoopProxy : public base::MessageLoopProxy {
 public:
  // Implemented by the plug-in instance. Called on any thread, with the proxy's lock
  // held (so it must not post back into the proxy).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Arranges for |function| (|data|) to be called once on the plug-in thread after
    // |delay|, or sooner when the delegate goes first. Answers false when it cannot;
    // |function| is then never called.
    virtual bool RunOnPluginThread(base::TimeDelta delay, void (*function)(void*), void* data) = 0;
  };

  // Called on the plug-in thread, which it records. |delegate| is not owned and must stay
  // valid until Detach.
  explicit PluginMessageLoopProxy(Delegate* delegate);

  using base::MessageLoopProxy::PostDelayedTask;
  // base::MessageLoopProxy, any thread. Answers false once detached (the task is freed)
  // or when the delegate refuses.
  bool PostDelayedTask(const char* name, base::OnceClosure task, base::TimeDelta delay) override;
  // True on the plug-in thread.
  bool BelongsToCurrentThread() override;

  // Plug-in thread. After it returns no task posted here runs, and the delegate is never
  // called again.
  void Detach();

 private:
  friend class base::RefCountedThreadSafe<PluginMessageLoopProxy>;
  ~PluginMessageLoopProxy() override;

  class PendingCall;
  static void RunPendingCall(void* data);
  // Plug-in thread: runs |task| unless detached in the meantime.
  void RunTaskIfAttached(base::OnceClosure task, const char* name);

  const std::thread::id plugin_thread_id_;
  base::Lock lock_;
  // Guarded by lock_ for the posting threads. Cleared only on the plug-in thread, so that
  // thread may read it without the lock.
  Delegate* delegate_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_PLUGIN_MESSAGE_LOOP_PROXY_H_
