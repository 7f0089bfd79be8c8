#include "duvazedi/host/policy_hack/nat_policy.h"

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/waitable_event.h"

namespace duvazedi {
namespace policy_hack {

namespace {

// Reads the loop's own clock, so the calling thread must have a message loop.
base::TimeTicks NowTicks() { return base::MessageLoop::current()->tick_clock()->NowTicks(); }

// The watcher over a PolicyStore: each level is watched where it can be; a level that
// cannot be is covered by the fallback reload.
class NatPolicyLinux : public NatPolicy {
 public:
  NatPolicyLinux(scoped_refptr<base::MessageLoopProxy> task_runner,
                 std::unique_ptr<PolicyStore> store)
      : NatPolicy(std::move(task_runner)), store_(std::move(store)) {}

 protected:
  void StartWatchingInternal() override {
    // Watches are set up before the first load, so a change arriving in between still triggers a
    // reload. A level that fails here is not fatal: its flag makes Reload poll.
    base::Closure reload = ReloadClosure();
    if (!store_->StartWatching(PolicyStore::kUser, reload)) {
      LOG(WARNING) << "Failed to register user group policy notification";
      user_policy_watcher_failed_ = true;
    }
    if (!store_->StartWatching(PolicyStore::kMachine, reload)) {
      LOG(WARNING) << "Failed to register machine group policy notification.";
      machine_policy_watcher_failed_ = true;
    }
    Reload();
  }

  void StopWatchingInternal() override {
    store_->StopWatching();
    // A notification may already be queued when the store stops; this turns it into a no-op.
    weak_factory_.InvalidateWeakPtrs();
  }

  void Reload() override {
    DCHECK(OnPolicyThread());
    // A watch that was lost since is set up again; where that fails, polling takes over.
    if (!user_policy_watcher_failed_ && !store_->IsWatching(PolicyStore::kUser) &&
        !store_->StartWatching(PolicyStore::kUser, ReloadClosure())) {
      LOG(WARNING) << "Failed to start watch for user policy change event";
      user_policy_watcher_failed_ = true;
    }
    if (!machine_policy_watcher_failed_ && !store_->IsWatching(PolicyStore::kMachine) &&
        !store_->StartWatching(PolicyStore::kMachine, ReloadClosure())) {
      LOG(WARNING) << "Failed to start watch for machine policy change event";
      machine_policy_watcher_failed_ = true;
    }
    if (user_policy_watcher_failed_ || machine_policy_watcher_failed_) {
      ScheduleReloadTask(kFallbackReloadDelay);
    }
    PolicyStore::Values nat, clipboard;
    if (store_->Load(kNatPolicyName, &nat) == PolicyStore::kUnsettled ||
        store_->Load(kClipboardPolicyName, &clipboard) == PolicyStore::kUnsettled) {
      // A file is half written: publishing now could report a value nobody set.
      ScheduleReloadTask(kUnsettledRetryDelay);
      return;
    }
    UpdateNatPolicy(nat.machine ? nat.machine : nat.user);
    UpdateClipboardPolicy(clipboard.machine ? clipboard.machine : clipboard.user);
  }

 private:
  base::Closure ReloadClosure() {
    return base::Bind(&NatPolicyLinux::Reload, weak_factory_.GetWeakPtr());
  }

  std::unique_ptr<PolicyStore> store_;
  bool user_policy_watcher_failed_ = false;
  bool machine_policy_watcher_failed_ = false;
  // Declared last, so it is destroyed first and pending reloads are cut off before the store goes
  // away.
  base::WeakPtrFactory<NatPolicyLinux> weak_factory_{this};
};

}  // namespace

const char NatPolicy::kNatPolicyName[] = "RemoteAccessHostFirewallTraversal";
const char NatPolicy::kClipboardPolicyName[] = "RemoteAccessHostAllowClipboardSharing";

std::unique_ptr<NatPolicy> NatPolicy::CreateWithStore(
    scoped_refptr<base::MessageLoopProxy> task_runner, std::unique_ptr<PolicyStore> store) {
  return std::make_unique<NatPolicyLinux>(std::move(task_runner), std::move(store));
}

NatPolicy::NatPolicy(scoped_refptr<base::MessageLoopProxy> task_runner)
    : message_loop_proxy_(std::move(task_runner)) {}

NatPolicy::~NatPolicy() = default;

bool NatPolicy::OnPolicyThread() const { return message_loop_proxy_->BelongsToCurrentThread(); }

void NatPolicy::StartWatching(const NatEnabledCallback& callback) {
  StartWatching(callback, ClipboardAllowedCallback());
}

void NatPolicy::StartWatching(const NatEnabledCallback& callback,
                              const ClipboardAllowedCallback& clipboard_callback) {
  if (!OnPolicyThread()) {
    message_loop_proxy_->PostTask(
        "duvazedi::policy_hack::NatPolicy::StartWatching",
        [this, callback, clipboard_callback] { StartWatching(callback, clipboard_callback); });
    return;
  }
  nat_enabled_cb_ = callback;
  clipboard_allowed_cb_ = clipboard_callback;
  StartWatchingInternal();
}

void NatPolicy::StopWatching(base::WaitableEvent* done) {
  if (!OnPolicyThread()) {
    message_loop_proxy_->PostTask(
        "duvazedi::policy_hack::NatPolicy::StopWatching",
        base::Bind(&NatPolicy::StopWatching, base::Unretained(this), done));
    return;
  }
  StopWatchingInternal();
  weak_factory_.InvalidateWeakPtrs();
  scheduled_reload_ = base::TimeTicks();
  nat_enabled_cb_.Reset();
  clipboard_allowed_cb_.Reset();
  if (done) done->Signal();
}

void NatPolicy::ScheduleReloadTask(base::TimeDelta delay) {
  CHECK(OnPolicyThread());
  // At most one reload is pending, the earliest asked for. With one due at 10 s, a request for 12
  // s is dropped, while one for 6 s replaces it.
  const base::TimeTicks due = NowTicks() + delay;
  // Reloads triggered by changes must not pile up one fallback chain each.
  if (!scheduled_reload_.is_null() && scheduled_reload_ <= due) return;
  // Disarms the task being replaced. This has to come before GetWeakPtr, or the new task would be
  // disarmed too.
  weak_factory_.InvalidateWeakPtrs();
  scheduled_reload_ = due;
  base::WeakPtr<NatPolicy> self = weak_factory_.GetWeakPtr();
  message_loop_proxy_->PostDelayedTask("duvazedi::policy_hack::NatPolicy::ScheduleReloadTask",
                                       base::Closure([self] {
                                         if (!self) return;
                                         // Cleared before Reload, which may schedule the next
                                         // round; a stale time here would make that request return
                                         // early.
                                         self->scheduled_reload_ = base::TimeTicks();
                                         self->Reload();
                                       }),
                                       delay);
}

void NatPolicy::UpdateNatPolicy(std::optional<bool> snapshot) {
  CHECK(OnPolicyThread());
  // A policy set at neither level counts as enabled.
  const bool new_state = snapshot.value_or(true);
  // The first result is published even when it equals the member's initial value; after that, a
  // repeat of the same state is dropped.
  if (first_state_published_ && new_state == current_nat_enabled_state_) return;
  current_nat_enabled_state_ = new_state;
  first_state_published_ = true;
  // The callback is null after StopWatching has reset it.
  if (!nat_enabled_cb_.is_null()) nat_enabled_cb_.Run(new_state);
}

void NatPolicy::UpdateClipboardPolicy(std::optional<bool> snapshot) {
  CHECK(OnPolicyThread());
  const bool allowed = snapshot.value_or(true);
  if (first_clipboard_state_published_ && allowed == current_clipboard_allowed_) return;
  current_clipboard_allowed_ = allowed;
  first_clipboard_state_published_ = true;
  if (!clipboard_allowed_cb_.is_null()) clipboard_allowed_cb_.Run(allowed);
}

}  // namespace policy_hack
}  // namespace duvazedi
