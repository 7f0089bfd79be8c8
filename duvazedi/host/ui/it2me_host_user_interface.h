// The local user's side of a remote-assistance episode: who is connected, a way to stop,
// and a prompt every ten minutes asking whether sharing may go on.
#ifndef DUVAZEDI_HOST_UI_IT2ME_HOST_USER_INTERFACE_H_
#define DUVAZEDI_HOST_UI_IT2ME_HOST_USER_INTERFACE_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "duvazedi/base/scoped_thread_proxy.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/ui/continue_window.h"
#include "duvazedi/host/ui/disconnect_window.h"
#include "duvazedi/host/ui/local_input_monitor.h"

namespace duvazedi {

class HostContext;
class ZevodederiHost;

// When the first client authenticates, the disconnect window names it, the local input
// monitor starts and a ten-minute timer runs; then the session pauses and the continue
// window asks. Continuing restarts the ten minutes; stopping, or no answer within a
// minute, shuts the host down. One client per episode: a second client that authenticates
// is rejected and the host shut down.
//
// Threads: constructed, initialised and told about the host on the network thread;
// windows, monitor and timers are driven on the UI thread (the context's UI task runner),
// reached only through a ScopedThreadProxy. Torn down and destroyed on the UI thread,
// once the host has shut down (or never started), so no notification is in flight.
class It2MeHostUserInterface : public HostStatusObserver {
 public:
  // Time from authentication, or from an answer to continue, to the continue prompt.
  static constexpr int64_t kContinueWindowShowTimeoutMs = 10 * 60 * 1000;
  // Time the prompt waits for an answer before the host is shut down.
  static constexpr int64_t kContinueWindowHideTimeoutMs = 60 * 1000;

  // Network thread. Neither pointer is owned; both outlive this object.
  It2MeHostUserInterface(ZevodederiHost* host, HostContext* context);
  It2MeHostUserInterface(const It2MeHostUserInterface&) = delete;
  It2MeHostUserInterface& operator=(const It2MeHostUserInterface&) = delete;
  // UI thread; tears down first if that has not been done.
  ~It2MeHostUserInterface() override;

  // Network thread: with the platform's windows and monitor, then registers with the host.
  void Init() {
    Init(DisconnectWindow::Create(), ContinueWindow::Create(), LocalInputMonitor::Create());
  }
  // Network thread: with the given ones (tests, other front ends).
  void Init(std::unique_ptr<DisconnectWindow> disconnect_window,
            std::unique_ptr<ContinueWindow> continue_window,
            std::unique_ptr<LocalInputMonitor> local_input_monitor);

  // Network thread, before Init: runs on the network thread when nobody answered the
  // prompt in time, before the host is asked to shut down for it.
  void set_no_answer_callback(const base::Closure& callback) { no_answer_callback_ = callback; }

  // Network thread: whether the disconnect window says that the helper can only watch.
  void SetWatchOnly(bool watch_only);

  // UI thread: stops the monitor, hides both windows, cancels the timer and every task
  // still on its way to the UI thread. Idempotent.
  void Teardown();

  // HostStatusObserver (network thread):
  void OnAccessDenied(const std::string& jid) override {}
  void OnClientAuthenticated(const std::string& jid) override;
  void OnClientDisconnected(const std::string& jid) override;
  void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                           const protocol::TransportRoute& route) override {}
  void OnShutdown() override;

 private:
  // A one-shot timer on a task runner: the task runs after the delay unless the TimerTask
  // is destroyed first. Made and destroyed on that task runner's thread.
  class TimerTask;

  // UI thread.
  void ProcessOnClientAuthenticated(const std::string& username);
  void ProcessOnClientDisconnected();
  void ProcessSetWatchOnly(bool watch_only);
  void MonitorLocalInputs(bool enable);
  void StartContinueWindowTimer();
  void CancelTimer();
  // The ten minutes are up: pause the client and ask.
  void OnContinueWindowTimer();
  // The minute to answer is up.
  void OnShutdownHostTimer();
  // The local user's answer.
  void ContinueSession(bool continue_session);

  ZevodederiHost* const host_;
  HostContext* const context_;
  std::unique_ptr<DisconnectWindow> disconnect_window_;
  std::unique_ptr<ContinueWindow> continue_window_;
  std::unique_ptr<LocalInputMonitor> local_input_monitor_;
  base::Closure no_answer_callback_;
  // UI thread only.
  bool is_monitoring_local_inputs_ = false;
  bool watch_only_ = false;
  std::unique_ptr<TimerTask> timer_task_;
  ScopedThreadProxy ui_thread_proxy_;
  // Network thread only: the first client that authenticated in this episode. Never
  // cleared, so any later authentication counts as a second client.
  std::string authenticated_jid_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_IT2ME_HOST_USER_INTERFACE_H_
