#include "duvazedi/base/plugin_message_loop_proxy.h"

#include <memory>

#include "base/logging.h"

namespace duvazedi {

// What travels through the browser: the task and a reference that keeps the proxy alive
// until the call comes back.
class PluginMessageLoopProxy::PendingCall {
 public:
  PendingCall(scoped_refptr<PluginMessageLoopProxy> proxy, const char* name, base::OnceClosure task)
      : proxy_(std::move(proxy)), name_(name), task_(std::move(task)) {}

  void Run() { proxy_->RunTaskIfAttached(std::move(task_), name_); }

 private:
  scoped_refptr<PluginMessageLoopProxy> proxy_;
  const char* name_;
  base::OnceClosure task_;
};

PluginMessageLoopProxy::PluginMessageLoopProxy(Delegate* delegate)
    : plugin_thread_id_(std::this_thread::get_id()), delegate_(delegate) {}

PluginMessageLoopProxy::~PluginMessageLoopProxy() = default;

bool PluginMessageLoopProxy::PostDelayedTask(const char* name, base::OnceClosure task,
                                             base::TimeDelta delay) {
  // Declared before the lock so that a refused task is destroyed after the lock is
  // released: its destructor may well post to this proxy again.
  std::unique_ptr<PendingCall> refused;
  {
    base::AutoLock lock(lock_);
    if (!delegate_) return false;
    auto call = std::make_unique<PendingCall>(this, name ? name : "", std::move(task));
    if (delay < base::TimeDelta()) delay = base::TimeDelta();
    if (delegate_->RunOnPluginThread(delay, &PluginMessageLoopProxy::RunPendingCall, call.get())) {
      call.release();  // Owned by the browser's call until RunPendingCall.
      return true;
    }
    // Never coming back: free it here rather than leak it.
    refused = std::move(call);
  }
  return false;
}

bool PluginMessageLoopProxy::BelongsToCurrentThread() {
  return std::this_thread::get_id() == plugin_thread_id_;
}

void PluginMessageLoopProxy::Detach() {
  base::AutoLock lock(lock_);
  if (delegate_) {
    DCHECK(BelongsToCurrentThread());
    delegate_ = nullptr;
  }
}

// static
void PluginMessageLoopProxy::RunPendingCall(void* data) {
  auto* call = static_cast<PendingCall*>(data);
  call->Run();
  delete call;
}

void PluginMessageLoopProxy::RunTaskIfAttached(base::OnceClosure task, const char* name) {
  DCHECK(BelongsToCurrentThread());
  // Only this thread clears the delegate, so no lock is needed to read it here; holding
  // it would also block posts made by the task itself.
  if (!delegate_) return;
  VLOG(3) << "Running task " << name;
  std::move(task).Run();
}

}  // namespace duvazedi
