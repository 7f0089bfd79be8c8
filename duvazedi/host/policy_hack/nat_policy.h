// Whether the host may traverse NAT (use STUN and relay servers), as the administrator's
// machine or user policy "RemoteAccessHostFirewallTraversal" says; true when neither sets
// it, and the machine's value wins. Publishes the value once when watching starts and
// again whenever it changes. The same store, read and published the same way, says whether
// a helper's session may share the clipboard ("RemoteAccessHostAllowClipboardSharing").
//
// All work runs on the policy thread, the thread of the task runner given to Create; the
// callback runs there. StartWatching and StopWatching may be called from any thread (they
// hop there). Where a source cannot be watched, the policy is read again every 15 minutes.
// While a policy file is being rewritten nothing is published until it reads whole.
#ifndef DUVAZEDI_HOST_POLICY_HACK_NAT_POLICY_H_
#define DUVAZEDI_HOST_POLICY_HACK_NAT_POLICY_H_

#include <memory>
#include <optional>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/policy_hack/policy_store.h"

namespace base {
class WaitableEvent;
}  // namespace base

namespace duvazedi {
namespace policy_hack {

class NatPolicy {
 public:
  using NatEnabledCallback = base::Callback<void(bool)>;
  using ClipboardAllowedCallback = base::Callback<void(bool)>;

  static const char kNatPolicyName[];        // "RemoteAccessHostFirewallTraversal"
  static const char kClipboardPolicyName[];  // "RemoteAccessHostAllowClipboardSharing"
  static constexpr base::TimeDelta kFallbackReloadDelay = base::TimeDelta::FromMinutes(15);
  // How soon a source that is being rewritten is read again.
  static constexpr base::TimeDelta kUnsettledRetryDelay = base::TimeDelta::FromMilliseconds(250);

  // A watcher on |task_runner|'s thread over this system's policy store (the platform
  // layer chooses it; see platform/backends.cc).
  static std::unique_ptr<NatPolicy> Create(scoped_refptr<base::MessageLoopProxy> task_runner);
  // A watcher on |task_runner|'s thread reading |store|, which it takes.
  static std::unique_ptr<NatPolicy> CreateWithStore(
      scoped_refptr<base::MessageLoopProxy> task_runner, std::unique_ptr<PolicyStore> store);

  NatPolicy(const NatPolicy&) = delete;
  NatPolicy& operator=(const NatPolicy&) = delete;
  virtual ~NatPolicy();

  // Stores |callback| and starts watching; the first value is published during the call
  // on the policy thread (or later, if a source is being rewritten just then).
  virtual void StartWatching(const NatEnabledCallback& callback);
  // The same, with the clipboard policy published to |clipboard_callback| too.
  virtual void StartWatching(const NatEnabledCallback& callback,
                             const ClipboardAllowedCallback& clipboard_callback);
  // Stops watching, cancels pending reloads and forgets the callback, then signals
  // |done| (which may be null). The caller may wait on it before destroying this object.
  virtual void StopWatching(base::WaitableEvent* done);

 protected:
  explicit NatPolicy(scoped_refptr<base::MessageLoopProxy> task_runner);

  virtual void StartWatchingInternal() = 0;
  virtual void StopWatchingInternal() = 0;
  virtual void Reload() = 0;

  bool OnPolicyThread() const;
  // Publishes |snapshot| (empty: not set, hence enabled) if it is the first value or a
  // change.
  void UpdateNatPolicy(std::optional<bool> snapshot);
  // The same for the clipboard policy (empty: not set, hence allowed).
  void UpdateClipboardPolicy(std::optional<bool> snapshot);
  // Runs Reload after |delay| unless watching stops first; one such reload is pending at
  // a time, and a later request replaces an earlier one of a longer delay.
  void ScheduleReloadTask(base::TimeDelta delay);

 private:
  scoped_refptr<base::MessageLoopProxy> message_loop_proxy_;
  NatEnabledCallback nat_enabled_cb_;
  bool current_nat_enabled_state_ = false;
  bool first_state_published_ = false;
  ClipboardAllowedCallback clipboard_allowed_cb_;
  bool current_clipboard_allowed_ = false;
  bool first_clipboard_state_published_ = false;
  base::TimeTicks scheduled_reload_;  // when the pending reload runs; null if none
  base::WeakPtrFactory<NatPolicy> weak_factory_{this};
};

}  // namespace policy_hack
}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_POLICY_HACK_NAT_POLICY_H_
