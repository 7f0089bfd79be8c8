#include "duvazedi/host/ui/it2me_host_user_interface.h"

#include <utility>

#include "base/callback.h"
#include "base/logging.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {

class It2MeHostUserInterface::TimerTask {
 public:
  TimerTask(scoped_refptr<base::MessageLoopProxy> task_runner, const base::Closure& task,
            int64_t delay_ms)
      : thread_proxy_(std::move(task_runner)) {
    thread_proxy_.PostDelayedTask("duvazedi::It2MeHostUserInterface::TimerTask::TimerTask", task,
                                  delay_ms);
  }

 private:
  // Its destruction detaches the proxy: a task that has not run yet never will.
  ScopedThreadProxy thread_proxy_;
};

It2MeHostUserInterface::It2MeHostUserInterface(ZevodederiHost* host, HostContext* context)
    : host_(host), context_(context), ui_thread_proxy_(context->ui_message_loop()) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
}

It2MeHostUserInterface::~It2MeHostUserInterface() { Teardown(); }

void It2MeHostUserInterface::Init(std::unique_ptr<DisconnectWindow> disconnect_window,
                                  std::unique_ptr<ContinueWindow> continue_window,
                                  std::unique_ptr<LocalInputMonitor> local_input_monitor) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  disconnect_window_ = std::move(disconnect_window);
  continue_window_ = std::move(continue_window);
  local_input_monitor_ = std::move(local_input_monitor);
  host_->AddStatusObserver(this);
}

void It2MeHostUserInterface::Teardown() {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  MonitorLocalInputs(false);
  if (disconnect_window_) disconnect_window_->Hide();
  if (continue_window_) continue_window_->Hide();
  CancelTimer();
  ui_thread_proxy_.Detach();
}

void It2MeHostUserInterface::SetWatchOnly(bool watch_only) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  ui_thread_proxy_.PostTask("duvazedi::It2MeHostUserInterface::SetWatchOnly",
                            [this, watch_only] { ProcessSetWatchOnly(watch_only); });
}

void It2MeHostUserInterface::ProcessSetWatchOnly(bool watch_only) {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  if (watch_only == watch_only_) return;
  watch_only_ = watch_only;
  disconnect_window_->SetWatchOnly(watch_only);
}

void It2MeHostUserInterface::OnClientAuthenticated(const std::string& jid) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  if (!authenticated_jid_.empty()) {
    // A second client in one episode: it is disconnected once the host has told every
    // observer, and the episode ends for both.
    host_->RejectAuthenticatingClient();
    scoped_refptr<ZevodederiHost> host(host_);
    context_->network_message_loop()->PostTask(
        "duvazedi::It2MeHostUserInterface::OnClientAuthenticated",
        [host] { host->Shutdown(base::Closure()); });
    return;
  }

  authenticated_jid_ = jid;
  const std::string username = jid.substr(0, jid.find('/'));
  ui_thread_proxy_.PostTask("duvazedi::It2MeHostUserInterface::OnClientAuthenticated",
                            [this, username] { ProcessOnClientAuthenticated(username); });
}

void It2MeHostUserInterface::OnClientDisconnected(const std::string& jid) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  if (jid != authenticated_jid_) return;
  ui_thread_proxy_.PostTask("duvazedi::It2MeHostUserInterface::OnClientDisconnected",
                            [this] { ProcessOnClientDisconnected(); });
}

void It2MeHostUserInterface::OnShutdown() {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  host_->RemoveStatusObserver(this);
}

void It2MeHostUserInterface::ProcessOnClientAuthenticated(const std::string& username) {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  MonitorLocalInputs(true);
  disconnect_window_->Show(host_, username);
  StartContinueWindowTimer();
}

void It2MeHostUserInterface::ProcessOnClientDisconnected() {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  MonitorLocalInputs(false);
  disconnect_window_->Hide();
  continue_window_->Hide();
  CancelTimer();
}

void It2MeHostUserInterface::MonitorLocalInputs(bool enable) {
  if (enable == is_monitoring_local_inputs_ || !local_input_monitor_) return;
  if (enable) {
    local_input_monitor_->Start(host_);
  } else {
    local_input_monitor_->Stop();
  }
  is_monitoring_local_inputs_ = enable;
}

void It2MeHostUserInterface::StartContinueWindowTimer() {
  timer_task_ = std::make_unique<TimerTask>(
      context_->ui_message_loop(), [this] { OnContinueWindowTimer(); },
      kContinueWindowShowTimeoutMs);
}

void It2MeHostUserInterface::CancelTimer() { timer_task_.reset(); }

void It2MeHostUserInterface::OnContinueWindowTimer() {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  host_->PauseSession(true);
  continue_window_->Show(host_,
                         ContinueWindow::ContinueSessionCallback(
                             [this](bool continue_session) { ContinueSession(continue_session); }));
  // Replacing the timer that is running this task is safe: its task is already running.
  timer_task_ = std::make_unique<TimerTask>(
      context_->ui_message_loop(), [this] { OnShutdownHostTimer(); }, kContinueWindowHideTimeoutMs);
}

void It2MeHostUserInterface::OnShutdownHostTimer() {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  continue_window_->Hide();
  // Ahead of the shutdown, which posts itself to the network thread unless it is there.
  if (!no_answer_callback_.is_null()) {
    if (context_->network_message_loop()->BelongsToCurrentThread()) {
      no_answer_callback_.Run();
    } else {
      context_->network_message_loop()->PostTask(
          "duvazedi::It2MeHostUserInterface::OnShutdownHostTimer", no_answer_callback_);
    }
  }
  host_->Shutdown(base::Closure());
}

void It2MeHostUserInterface::ContinueSession(bool continue_session) {
  DCHECK(context_->ui_message_loop()->BelongsToCurrentThread());
  if (continue_session) {
    host_->PauseSession(false);
    CancelTimer();
    StartContinueWindowTimer();
  } else {
    host_->Shutdown(base::Closure());
  }
}

}  // namespace duvazedi
