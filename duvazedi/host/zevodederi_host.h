// The host's session manager: decides which sessions to accept, serves one authenticated
// client at a time with a screen recorder, tells its observers about clients, and shuts
// everything down in stages.
#ifndef DUVAZEDI_HOST_ZEVODEDERI_HOST_H_
#define DUVAZEDI_HOST_ZEVODEDERI_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/log_throttle.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/host/client_session.h"
#include "duvazedi/host/ui_strings.h"
#include "duvazedi/protocol/session/session_manager.h"

namespace duvazedi {

class DesktopEnvironment;
class Encoder;
class HostContext;
class HostStatusObserver;
class ClipboardSync;
class CursorRecorder;
class MonitorReporter;
class ScreenRecorder;
class SignalStrategy;

namespace protocol {
class AuthenticatorFactory;
class CandidateSessionConfig;
class SessionConfig;
}  // namespace protocol

// Threads: lives on the network thread; every operation runs there. Shutdown,
// LocalMouseMoved and PauseSession may be called from any thread and post themselves
// there (each posted task holds a reference to the host); ui_strings may be read on the
// UI thread once the host has started, as the strings no longer change then.
//
// Life: created per sharing episode by its owner, which keeps the context, the signal
// strategy and the desktop environment alive until the shutdown has finished (the
// observers' OnShutdown) and drops its reference after that. Start once; Shutdown at any
// time, as often as wanted: every completion task runs once, after OnShutdown.
//
// Several sessions may be accepted at once; the first to authenticate is served and the
// others are dropped then. Only the served client's end stops the screen recorder: other
// sessions (a wrong guess among them) come and go beside it.
//
// Guesses at the access code: every session that was sent the host's first authentication
// message and did not prove the code is a failed attempt, however it ended (the client's
// own check of that message tests one guess), and observers hear OnAccessDenied for each.
// New sessions are refused (answered with a session-terminate) once the failed attempts
// and the sessions still authenticating reach kMaxAuthenticationAttempts, while
// kMaxAuthenticatingClients are authenticating, and once the code's lifetime is over.
// Sessions that do not authenticate in time are closed (ClientSession).
class ZevodederiHost : public base::RefCountedThreadSafe<ZevodederiHost>,
                       public ClientSession::EventHandler,
                       public protocol::SessionManager::Listener {
 public:
  // Makes the session manager at Start, on the network thread. The default builds the
  // Jingle session manager over libnice transports.
  typedef base::Callback<std::unique_ptr<protocol::SessionManager>()> SessionManagerFactory;
  // Makes the encoder for an authenticated session; the default is CreateEncoder.
  typedef base::Callback<std::unique_ptr<Encoder>(const protocol::SessionConfig&)> EncoderFactory;

  // Attempts at one access code; the episode's owner ends the episode at the last one.
  static constexpr int kMaxAuthenticationAttempts = 5;
  // Sessions accepted at once that have not proved the code.
  static constexpr int kMaxAuthenticatingClients = 3;

  // Network thread. None of the pointers is owned; all must be non-null. Registers the
  // host with |desktop_environment|.
  ZevodederiHost(HostContext* context, SignalStrategy* signal_strategy,
                 DesktopEnvironment* desktop_environment,
                 const protocol::NetworkSettings& network_settings);
  ZevodederiHost(const ZevodederiHost&) = delete;
  ZevodederiHost& operator=(const ZevodederiHost&) = delete;

  // Before Start: replaces the default session manager (tests, loopback-only setups).
  void set_session_manager_factory(const SessionManagerFactory& factory);
  // Before Start: replaces the encoders (test hosts that send what a hostile host would).
  void set_encoder_factory(const EncoderFactory& factory);

  // Creates the session manager and starts listening for sessions. Logs "Starting host".
  // Only the first call does anything.
  void Start();

  // Any thread. Disconnects every client, drops the session manager, stops the recorder,
  // then tells the observers OnShutdown and runs the completion tasks in the order given.
  // |shutdown_task| may be null. Before Start, or once stopped, the task is only posted.
  void Shutdown(const base::Closure& shutdown_task);

  // Observers are told in the order they were added and may remove themselves while
  // being told. Not owned.
  void AddStatusObserver(HostStatusObserver* observer);
  void RemoveStatusObserver(HostStatusObserver* observer);

  // After Start; ownership passes to the session manager. The factory proves a new access
  // code, valid for |code_lifetime| from now (Max: for good): the count of failed attempts
  // starts again.
  void SetAuthenticatorFactory(std::unique_ptr<protocol::AuthenticatorFactory> factory,
                               base::TimeDelta code_lifetime = base::TimeDelta::Max());

  // Before Start only.
  void SetUiStrings(const UiStrings& ui_strings);
  const UiStrings& ui_strings() const { return ui_strings_; }

  // Only from inside OnClientAuthenticated: the client being announced is disconnected
  // once every observer has heard of it.
  void RejectAuthenticatingClient();

  // Any thread: the local user moved the mouse to |position| (from the local input
  // monitor). Remote mouse input yields to it for a while.
  void LocalMouseMoved(const ScreenPoint& position);

  // Any thread: while |pause| holds, client input is held back (the continue prompt).
  void PauseSession(bool pause);

  // Any thread: while |watch_only| holds, clients only watch: their input and clipboard
  // are dropped (what they hold is released at once). For every client, later ones too.
  void SetWatchOnly(bool watch_only);
  // Network thread.
  bool watch_only() const { return watch_only_; }

  // Any thread: whether the policy lets a session share the clipboard (true at first).
  // Turned off, a running share stops at once.
  void SetClipboardAllowed(bool allowed);
  // Network thread.
  bool clipboard_allowed() const { return clipboard_allowed_; }

  // ClientSession::EventHandler:
  void OnSessionAuthenticated(ClientSession* client) override;
  void OnSessionAuthenticationFailed(ClientSession* client) override;
  void OnSessionClosed(ClientSession* client) override;
  void OnSessionSequenceNumber(ClientSession* client, int64_t sequence_number) override;
  void OnSessionRouteChange(ClientSession* client, const std::string& channel_name,
                            const protocol::TransportRoute& route) override;

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override;
  void OnIncomingSession(protocol::Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override;

 private:
  friend class base::RefCountedThreadSafe<ZevodederiHost>;
  enum State {
    kInitial = 0,
    kStarted = 1,
    kStopping = 2,
    kStopped = 3,
  };

  ~ZevodederiHost() override;

  bool OnNetworkThread() const;
  base::TimeTicks Now() const;
  // Why a new session is refused now, or empty when it is not.
  std::string RefusalReason() const;
  // Takes the recorder out of its field and asks it to stop; OnScreenRecorderStopped
  // follows on the network thread.
  void StopScreenRecorder();
  // Starts or stops sharing the clipboard with the served client as its session, the
  // desktop and the policy allow.
  void UpdateClipboardSync();
  // Tells the served client whether it may only watch, if its session asked to know.
  void SendHostState();
  // Any thread.
  void OnScreenRecorderStopped();
  void ShutdownFinish();
  // Calls |notify| with each observer, in the order they were added.
  template <typename Notify>
  void NotifyObservers(const Notify& notify);

  HostContext* const context_;
  DesktopEnvironment* const desktop_environment_;
  const protocol::NetworkSettings network_settings_;
  SignalStrategy* const signal_strategy_;
  SessionManagerFactory session_manager_factory_;
  EncoderFactory encoder_factory_;
  std::unique_ptr<protocol::SessionManager> session_manager_;

  // Not owned. Null entries are observers removed during a notification.
  std::vector<HostStatusObserver*> status_observers_;
  int notifying_observers_ = 0;
  // In order of arrival.
  std::vector<std::unique_ptr<ClientSession>> clients_;
  // The client the recorder serves (one of clients_), or null.
  ClientSession* served_client_ = nullptr;

  scoped_refptr<ScreenRecorder> recorder_;
  // The served client's pointer, when its session has the "cursor" extension; stopped with
  // the screen recorder.
  std::unique_ptr<CursorRecorder> cursor_recorder_;
  // The clipboard shared with the served client ("clipboard" extension, while the policy
  // allows it) and its monitors ("monitors" extension); gone with it.
  std::unique_ptr<ClipboardSync> clipboard_sync_;
  std::unique_ptr<MonitorReporter> monitor_reporter_;
  // Recorders asked to stop that have not stopped yet.
  int32_t stopping_recorders_ = 0;

  State state_ = kInitial;
  std::unique_ptr<protocol::CandidateSessionConfig> protocol_config_;

  // The access code the authenticator factory proves: since when, for how long, and the
  // attempts at it that failed.
  base::TimeTicks code_issued_;
  base::TimeDelta code_lifetime_ = base::TimeDelta::Max();
  int failed_attempts_ = 0;
  // A flood of sessions must not flood the log.
  base::LogThrottle refusals_log_;

  // Set only while observers hear OnClientAuthenticated.
  bool authenticating_client_ = false;
  bool reject_authenticating_client_ = false;

  std::vector<base::Closure> shutdown_tasks_;
  UiStrings ui_strings_;
  bool watch_only_ = false;
  bool clipboard_allowed_ = true;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_ZEVODEDERI_HOST_H_
