#include "duvazedi/base/scoped_thread_proxy.h"

#include <atomic>

#include "base/logging.h"

namespace duvazedi {

// Shared by the wrapper and every task posted through it, so that the flag outlives the
// wrapper for as long as any of those tasks is queued.
class ScopedThreadProxy::Core : public base::RefCountedThreadSafe<Core> {
 public:
  explicit Core(scoped_refptr<base::MessageLoopProxy> message_loop)
      : message_loop_(std::move(message_loop)) {}

  void PostDelayedTask(const char* name, base::OnceClosure closure, int64_t delay_ms) {
    if (canceled_.load(std::memory_order_relaxed)) return;
    message_loop_->PostDelayedTask(
        name, base::BindOnce(&Core::RunTask, scoped_refptr<Core>(this), std::move(closure)),
        delay_ms);
  }

  void Detach() {
    DCHECK(message_loop_->BelongsToCurrentThread());
    canceled_.store(true, std::memory_order_relaxed);
  }

 private:
  friend class base::RefCountedThreadSafe<Core>;
  ~Core() { DCHECK(canceled_); }

  void RunTask(base::OnceClosure closure) {
    DCHECK(message_loop_->BelongsToCurrentThread());
    if (!canceled_.load(std::memory_order_relaxed)) std::move(closure).Run();
  }

  scoped_refptr<base::MessageLoopProxy> message_loop_;
  // Written and read on the task runner's thread; a post elsewhere reads it only as a
  // shortcut. Atomic so that such a read is not a data race.
  std::atomic<bool> canceled_{false};
};

ScopedThreadProxy::ScopedThreadProxy(scoped_refptr<base::MessageLoopProxy> message_loop)
    : core_(base::MakeRefCounted<Core>(std::move(message_loop))) {}

ScopedThreadProxy::~ScopedThreadProxy() { Detach(); }

void ScopedThreadProxy::PostTask(const char* name, base::OnceClosure closure) {
  core_->PostDelayedTask(name, std::move(closure), 0);
}

void ScopedThreadProxy::PostDelayedTask(const char* name, base::OnceClosure closure,
                                        int64_t delay_ms) {
  core_->PostDelayedTask(name, std::move(closure), delay_ms);
}

void ScopedThreadProxy::Detach() { core_->Detach(); }

}  // namespace duvazedi
