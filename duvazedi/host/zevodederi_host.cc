/*
 * Admits remote clients, serves one that has authenticated and winds everything down on request.
 * An incoming session is vetted, configured and wrapped in a ClientSession; when it authenticates,
 * the others are dropped and a recorder and optional helpers start for it, and its close stops
 * them again. The state belongs to the network thread, and calls such as Shutdown, PauseSession
 * and LocalMouseMoved post themselves there. A started host counts as stopped only when its
 * recorders have reported that they stopped, since they stop asynchronously.
 */
#include "duvazedi/host/zevodederi_host.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/tick_clock.h"
#include "duvazedi/host/capture/cursor_recorder.h"
#include "duvazedi/host/capture/screen_recorder.h"
#include "duvazedi/host/clipboard_sync.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/encoder_factory.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/monitor_reporter.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/client_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"

namespace duvazedi {

namespace {

std::unique_ptr<protocol::SessionManager> CreateJingleSessionManager() {
  return std::make_unique<protocol::JingleSessionManager>(
      std::make_unique<protocol::LibjingleTransportFactory>());
}

}  // namespace

// What can be negotiated is settled here: the cursor, clipboard and monitors entries are set just
// where the desktop environment has something behind them.
ZevodederiHost::ZevodederiHost(HostContext* context, SignalStrategy* signal_strategy,
                               DesktopEnvironment* desktop_environment,
                               const protocol::NetworkSettings& network_settings)
    : context_(context),
      desktop_environment_(desktop_environment),
      network_settings_(network_settings),
      signal_strategy_(signal_strategy),
      session_manager_factory_(&CreateJingleSessionManager),
      encoder_factory_(&CreateEncoder),
      protocol_config_(CreateHostSessionConfig({
          .cursor = desktop_environment->cursor_source() != nullptr,
          .clipboard = desktop_environment->clipboard() != nullptr,
          .monitors = desktop_environment->monitor_source() != nullptr,
      })) {
  CHECK(context_);
  CHECK(desktop_environment_);
  CHECK(signal_strategy);
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  desktop_environment_->set_host(this);
}

// Shutdown empties the list by disconnecting the clients. Posted tasks and recorder stops under
// way hold references, so the host outlives them.
ZevodederiHost::~ZevodederiHost() { DCHECK(clients_.empty()); }

bool ZevodederiHost::OnNetworkThread() const {
  return context_->network_message_loop()->BelongsToCurrentThread();
}

base::TimeTicks ZevodederiHost::Now() const {
  // The network thread's clock, which tests may move by hand.
  return base::MessageLoop::current()->tick_clock()->NowTicks();
}

// Gives the reason to turn a new session away, or an empty string when it may come in. A lifetime
// of Max never expires, and a code is still good at exactly its lifetime: one issued for ten
// minutes is refused only after more than ten.
std::string ZevodederiHost::RefusalReason() const {
  // What the directory said the code lives for, not only what the page shows.
  if (code_lifetime_ != base::TimeDelta::Max() && Now() - code_issued_ > code_lifetime_) {
    return "the access code has expired";
  }
  // Sessions under way are counted as if they had already failed. Were five attempts allowed,
  // three failures and two sessions authenticating would refuse the next one, as 3 + 2 reaches 5.
  int authenticating = 0;
  for (const std::unique_ptr<ClientSession>& client : clients_) {
    authenticating += client->authenticating();
  }
  // Each session still authenticating may test a guess: together with the failed ones
  // they never exceed the attempts the code allows.
  if (failed_attempts_ + authenticating >= kMaxAuthenticationAttempts) {
    return "attempts at the access code: " + std::to_string(failed_attempts_) + " failed, " +
           std::to_string(authenticating) + " under way, " +
           std::to_string(kMaxAuthenticationAttempts) + " allowed";
  }
  // A separate cap on simultaneous sessions, which applies even while plenty of attempts remain.
  if (authenticating >= kMaxAuthenticatingClients) {
    return std::to_string(authenticating) + " sessions are authenticating already";
  }
  return std::string();
}

// Has to come before Start, which runs the factory.
void ZevodederiHost::set_session_manager_factory(const SessionManagerFactory& factory) {
  DCHECK(state_ == kInitial);
  session_manager_factory_ = factory;
}

void ZevodederiHost::set_encoder_factory(const EncoderFactory& factory) {
  DCHECK(state_ == kInitial);
  encoder_factory_ = factory;
}

void ZevodederiHost::Start() {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  LOG(INFO) << "Starting host";
  // A second Start does nothing, and neither does one after Shutdown: a stopped host is not
  // started again.
  if (state_ != kInitial) return;
  // Set before Init hands this object to the session manager, because OnIncomingSession declines
  // whatever arrives in any state but kStarted.
  state_ = kStarted;
  session_manager_ = session_manager_factory_.Run();
  session_manager_->Init(signal_strategy_, this, network_settings_);
}

// May be called on any thread and more than once. The task runs on the network thread: posted if
// there is nothing to stop, otherwise kept until ShutdownFinish.
void ZevodederiHost::Shutdown(const base::Closure& shutdown_task) {
  if (!OnNetworkThread()) {
    // This reference keeps the host alive until the posted task has run; the other methods that
    // post themselves do the same.
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask(
        "duvazedi::ZevodederiHost::Shutdown",
        [self, shutdown_task] { self->Shutdown(shutdown_task); });
    return;
  }

  if (state_ == kInitial || state_ == kStopped) {
    state_ = kStopped;
    // Posted, not run: callers may hold locks or be half-way through their own teardown.
    if (!shutdown_task.is_null()) {
      context_->network_message_loop()->PostTask("duvazedi::ZevodederiHost::Shutdown",
                                                 shutdown_task);
    }
    return;
  }

  // Queued before the test for a shutdown in progress, so that a second caller's task also runs
  // when the first shutdown completes.
  if (!shutdown_task.is_null()) shutdown_tasks_.push_back(shutdown_task);
  if (state_ == kStopping) return;
  // Set before the clients are disconnected: sessions dropped below then do not count as failed
  // attempts, and an observer that calls Shutdown on hearing of them returns above instead of
  // starting over.
  state_ = kStopping;

  // Each disconnect removes the client from the list before it returns.
  while (!clients_.empty()) {
    ClientSession* first = clients_.front().get();
    first->Disconnect();
    DCHECK(clients_.empty() || clients_.front().get() != first);
  }

  // No more incoming sessions, no more channels.
  session_manager_.reset();

  // A recorder can still be here if an observer called Shutdown while being told that the served
  // client had gone. If one is running or still stopping, its callback finishes the shutdown; only
  // with neither is it finished at once.
  if (recorder_) {
    StopScreenRecorder();
  } else if (stopping_recorders_ == 0) {
    ShutdownFinish();
  }
}

void ZevodederiHost::AddStatusObserver(HostStatusObserver* observer) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  if (std::find(status_observers_.begin(), status_observers_.end(), observer) !=
      status_observers_.end()) {
    DLOG(ERROR) << "Observers can only be added once!";
    return;
  }
  status_observers_.push_back(observer);
}

void ZevodederiHost::RemoveStatusObserver(HostStatusObserver* observer) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  auto it = std::find(status_observers_.begin(), status_observers_.end(), observer);
  if (it == status_observers_.end()) return;
  if (notifying_observers_ > 0) {
    // The notification in progress walks the list by index: leave a hole it skips.
    *it = nullptr;
  } else {
    status_observers_.erase(it);
  }
}

// Needs a started host, as Start makes the session manager. A new code starts its own lifetime and
// count, so failures against the previous one are not held against it.
void ZevodederiHost::SetAuthenticatorFactory(
    std::unique_ptr<protocol::AuthenticatorFactory> factory, base::TimeDelta code_lifetime) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  DCHECK(session_manager_);
  code_issued_ = Now();
  code_lifetime_ = code_lifetime;
  failed_attempts_ = 0;
  if (session_manager_) session_manager_->set_authenticator_factory(std::move(factory));
}

void ZevodederiHost::SetUiStrings(const UiStrings& ui_strings) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  DCHECK(state_ == kInitial);
  ui_strings_ = ui_strings;
}

// Only for observers, from within OnClientAuthenticated. It merely sets a flag;
// OnSessionAuthenticated does the disconnecting afterwards.
void ZevodederiHost::RejectAuthenticatingClient() {
  DCHECK(authenticating_client_);
  reject_authenticating_client_ = true;
}

// The input monitor calls this on its own thread. The position is captured by value, since the
// caller's reference need not last until the task runs.
void ZevodederiHost::LocalMouseMoved(const ScreenPoint& position) {
  if (!OnNetworkThread()) {
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask(
        "duvazedi::ZevodederiHost::LocalMouseMoved",
        [self, position] { self->LocalMouseMoved(position); });
    return;
  }
  for (const std::unique_ptr<ClientSession>& client : clients_) client->LocalMouseMoved(position);
}

// Applies to the clients present when it runs. The host keeps no copy of the setting, unlike that
// of SetWatchOnly.
void ZevodederiHost::PauseSession(bool pause) {
  if (!OnNetworkThread()) {
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask("duvazedi::ZevodederiHost::PauseSession",
                                               [self, pause] { self->PauseSession(pause); });
    return;
  }
  for (const std::unique_ptr<ClientSession>& client : clients_) {
    client->set_awaiting_continue_approval(pause);
  }
}

void ZevodederiHost::SetWatchOnly(bool watch_only) {
  if (!OnNetworkThread()) {
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask(
        "duvazedi::ZevodederiHost::SetWatchOnly",
        [self, watch_only] { self->SetWatchOnly(watch_only); });
    return;
  }
  // Only a change is logged, but the sessions and the served client are told on each call.
  if (watch_only != watch_only_) {
    LOG(INFO) << (watch_only ? "The helper may only watch" : "The helper may control");
  }
  watch_only_ = watch_only;
  for (const std::unique_ptr<ClientSession>& client : clients_) client->SetWatchOnly(watch_only);
  SendHostState();
}

// Takes effect in mid-session: UpdateClipboardSync starts or stops the exchange for the client
// being served.
void ZevodederiHost::SetClipboardAllowed(bool allowed) {
  if (!OnNetworkThread()) {
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask(
        "duvazedi::ZevodederiHost::SetClipboardAllowed",
        [self, allowed] { self->SetClipboardAllowed(allowed); });
    return;
  }
  if (allowed == clipboard_allowed_) return;
  LOG(INFO) << (allowed ? "The policy allows sharing the clipboard"
                        : "The policy does not allow sharing the clipboard");
  clipboard_allowed_ = allowed;
  UpdateClipboardSync();
}

// Turns an admitted session into the served one. The recorder and helpers are set up first and the
// observers told last, so an observer that objects finds a complete session to take down.
void ZevodederiHost::OnSessionAuthenticated(ClientSession* client) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());

  // One client at a time: the first to authenticate is served. Disconnecting removes
  // entries, so work on a copy.
  std::vector<ClientSession*> others;
  for (const std::unique_ptr<ClientSession>& other : clients_) {
    if (other.get() != client) others.push_back(other.get());
  }
  // The others may include a client already being served. If Alice is served when Bob
  // authenticates, her disconnect runs through OnSessionClosed, which gives up her recorder and
  // helpers, so the two checks below hold before Bob's are made.
  for (ClientSession* other : others) other->Disconnect();
  DCHECK(clients_.size() == 1U);
  DCHECK(!recorder_.get());
  // Has to be set before UpdateClipboardSync and SendHostState, which do nothing for a client that
  // is not the served one.
  served_client_ = client;

  protocol::ConnectionToClient* connection = client->connection();
  const protocol::SessionConfig& config = connection->session()->config();
  recorder_ = base::MakeRefCounted<ScreenRecorder>(
      context_->main_message_loop(), context_->encode_message_loop(),
      context_->network_message_loop(), desktop_environment_->capturer(),
      encoder_factory_.Run(config), config.extensions().max_fps());
  recorder_->AddConnection(connection);
  recorder_->Start();
  // An optional helper needs all three: the extension negotiated, a source on the desktop and a
  // stub to send through.
  if (config.extensions().Has(protocol::SessionExtensions::kCursor) &&
      desktop_environment_->cursor_source() && connection->client_stub()) {
    cursor_recorder_ = std::make_unique<CursorRecorder>(desktop_environment_->cursor_source(),
                                                        connection->client_stub());
    cursor_recorder_->Start();
  }
  UpdateClipboardSync();
  if (config.extensions().Has(protocol::SessionExtensions::kMonitors) &&
      desktop_environment_->monitor_source() && connection->client_stub()) {
    monitor_reporter_ = std::make_unique<MonitorReporter>(desktop_environment_->monitor_source(),
                                                          connection->client_stub());
    if (!monitor_reporter_->Start()) {
      monitor_reporter_.reset();
      // The client still learns that there is only the whole screen to show.
      connection->client_stub()->SetMonitorLayout(protocol::MonitorLayout());
    }
  }
  // The setting may have been changed before this client was served, so it is told the present
  // value now.
  SendHostState();

  const std::string jid = client->client_jid();
  authenticating_client_ = true;
  reject_authenticating_client_ = false;
  NotifyObservers([&jid](HostStatusObserver* observer) { observer->OnClientAuthenticated(jid); });
  authenticating_client_ = false;

  // Left until the notification is over, so that the observers hear that the client authenticated
  // before they hear that it disconnected.
  if (reject_authenticating_client_) client->Disconnect();
}

void ZevodederiHost::OnSessionAuthenticationFailed(ClientSession* client) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  // Sessions dropped while the host shuts down end with the code: nothing is counted.
  if (state_ != kStarted) return;
  // Counts against the current code until SetAuthenticatorFactory sets a new one; RefusalReason
  // compares the total with the allowance.
  ++failed_attempts_;
  const std::string jid = client->client_jid();
  LOG(WARNING) << "Failed attempt " << failed_attempts_ << " of " << kMaxAuthenticationAttempts
               << " at the access code, from " << jid;
  NotifyObservers([&jid](HostStatusObserver* observer) { observer->OnAccessDenied(jid); });
}

// Takes the session out of the list before telling anyone, so that an observer that calls Shutdown
// does not meet a client that is already closing.
void ZevodederiHost::OnSessionClosed(ClientSession* client) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  auto it =
      std::find_if(clients_.begin(), clients_.end(),
                   [client](const std::unique_ptr<ClientSession>& c) { return c.get() == client; });
  CHECK(it != clients_.end());
  // Destroyed when this returns: nothing of the session is touched after its close.
  std::unique_ptr<ClientSession> closed = std::move(*it);
  clients_.erase(it);

  // Only the served client's end stops what serves it; any other session (one that
  // never authenticated, a wrong guess among them) leaves the recorder alone.
  const bool served = client == served_client_;
  // The session is made to forget the clipboard sync before the sync is destroyed, so it is not
  // left with a dangling pointer.
  if (served) {
    client->set_clipboard(nullptr);
    clipboard_sync_.reset();
    monitor_reporter_.reset();
    served_client_ = nullptr;
    // The client owns the connection and goes when this method returns, so the recorder has to let
    // go of it first.
    if (recorder_) recorder_->RemoveConnection(client->connection());
  }

  const std::string jid = client->client_jid();
  // Sent ahead of the disconnect notice, so an observer already knows the cause when it hears that
  // the client has gone.
  if (served && client->connection_failed()) {
    NotifyObservers(
        [&jid](HostStatusObserver* observer) { observer->OnClientConnectionLost(jid); });
  }
  NotifyObservers([&jid](HostStatusObserver* observer) { observer->OnClientDisconnected(jid); });

  // The recorder is tested again because an observer told just now may have called Shutdown, which
  // then stopped it.
  if (served && recorder_) StopScreenRecorder();
}

// Numbers that arrive when no recorder is running are dropped.
void ZevodederiHost::OnSessionSequenceNumber(ClientSession* client, int64_t sequence_number) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  if (recorder_) recorder_->UpdateSequenceNumber(sequence_number);
}

void ZevodederiHost::OnSessionRouteChange(ClientSession* client, const std::string& channel_name,
                                          const protocol::TransportRoute& route) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  const std::string jid = client->client_jid();
  NotifyObservers([&](HostStatusObserver* observer) {
    observer->OnClientRouteChange(jid, channel_name, route);
  });
}

void ZevodederiHost::OnSessionManagerReady() {}

// Vets a session in order: the host must be running, the access code must allow another try, and a
// common configuration must exist. Nothing is created for a session that fails, and only the last
// case is answered as incompatible rather than declined.
void ZevodederiHost::OnIncomingSession(
    protocol::Session* session, protocol::SessionManager::IncomingSessionResponse* response) {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  if (state_ != kStarted) {
    *response = protocol::SessionManager::DECLINE;
    return;
  }

  const std::string refusal = RefusalReason();
  if (!refusal.empty()) {
    // Only the log line can be held back here; the session is declined either way.
    if (refusals_log_.Allow()) {
      LOG(WARNING) << "Refusing the session from " << session->jid() << ": " << refusal
                   << refusals_log_.Suffix();
    }
    *response = protocol::SessionManager::DECLINE;
    return;
  }

  protocol::SessionConfig config;
  if (!protocol_config_->Select(session->candidate_config(), &config)) {
    LOG(WARNING) << "Rejecting connection from " << session->jid()
                 << " because no compatible configuration has been found.";
    *response = protocol::SessionManager::INCOMPATIBLE;
    return;
  }

  // Stored on the session because OnSessionAuthenticated reads it back from there to choose the
  // encoder, frame rate and helpers.
  session->set_config(config);
  *response = protocol::SessionManager::ACCEPT;
  LOG(INFO) << "Client connected: " << session->jid();

  // The connection takes the session; the client takes the connection.
  auto connection = std::make_unique<protocol::ConnectionToClient>(session);
  // Being in the list is not being served: several sessions may wait here side by side until one
  // authenticates.
  clients_.push_back(std::make_unique<ClientSession>(this, std::move(connection),
                                                     desktop_environment_->event_executor(),
                                                     desktop_environment_->capturer()));
  clients_.back()->SetWatchOnly(watch_only_);
}

void ZevodederiHost::StopScreenRecorder() {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  DCHECK(recorder_.get());
  // Stopping is asynchronous, so stops under way are counted. If Alice's recorder is still
  // stopping when Bob's is stopped too, the count is 2; the callbacks bring it to 1 and then 0,
  // and only at 0 can a shutdown finish.
  ++stopping_recorders_;
  cursor_recorder_.reset();
  // Moving the recorder out empties the member at once, so the next client can be given a new one
  // while this one is still stopping.
  scoped_refptr<ScreenRecorder> recorder = std::move(recorder_);
  scoped_refptr<ZevodederiHost> self(this);
  recorder->Stop(base::Closure([self] { self->OnScreenRecorderStopped(); }));
}

// Compares what should be with what is and changes only the difference, so it can be called
// whenever one of the conditions may have changed.
void ZevodederiHost::UpdateClipboardSync() {
  DCHECK(OnNetworkThread());
  protocol::ConnectionToClient* connection =
      served_client_ ? served_client_->connection() : nullptr;
  const bool wanted =
      connection && clipboard_allowed_ && desktop_environment_->clipboard() &&
      connection->client_stub() &&
      connection->session()->config().extensions().Has(protocol::SessionExtensions::kClipboard);
  if (wanted == (clipboard_sync_ != nullptr)) return;
  if (!wanted) {
    if (served_client_) served_client_->set_clipboard(nullptr);
    clipboard_sync_.reset();
    return;
  }
  auto sync =
      std::make_unique<ClipboardSync>(desktop_environment_->clipboard(), connection->client_stub());
  // A sync that fails to start is discarded and the member stays null, so a later call tries
  // again.
  if (!sync->Start()) return;
  clipboard_sync_ = std::move(sync);
  served_client_->set_clipboard(clipboard_sync_.get());
}

// With no client served there is nothing to send; OnSessionAuthenticated calls this when there is
// one.
void ZevodederiHost::SendHostState() {
  DCHECK(OnNetworkThread());
  if (!served_client_) return;
  protocol::ConnectionToClient* connection = served_client_->connection();
  if (!connection->client_stub() ||
      !connection->session()->config().extensions().Has(protocol::SessionExtensions::kWatchOnly)) {
    return;
  }
  protocol::HostState state;
  state.set_watch_only(watch_only_);
  connection->client_stub()->SetHostState(state);
}

// The recorder's callback may come on another thread, while the count belongs to the network
// thread.
void ZevodederiHost::OnScreenRecorderStopped() {
  if (!OnNetworkThread()) {
    scoped_refptr<ZevodederiHost> self(this);
    context_->network_message_loop()->PostTask("duvazedi::ZevodederiHost::OnScreenRecorderStopped",
                                               [self] { self->OnScreenRecorderStopped(); });
    return;
  }
  --stopping_recorders_;
  DCHECK(stopping_recorders_ >= 0);
  // The state matters too: a recorder that stopped because its client left must not end a host
  // that is still running.
  if (stopping_recorders_ == 0 && state_ == kStopping) ShutdownFinish();
}

void ZevodederiHost::ShutdownFinish() {
  DCHECK(context_->network_message_loop()->BelongsToCurrentThread());
  DCHECK(!stopping_recorders_);
  // Set before anyone is told, so a Shutdown call from an observer or a task has its own task
  // posted rather than added to the list being finished.
  state_ = kStopped;

  // An observer may drop the last reference its owner holds.
  scoped_refptr<ZevodederiHost> self(this);
  NotifyObservers([](HostStatusObserver* observer) { observer->OnShutdown(); });

  // These run after the observers have been told, in the order in which the Shutdown calls were
  // taken.
  std::vector<base::Closure> tasks = std::move(shutdown_tasks_);
  shutdown_tasks_.clear();
  for (const base::Closure& task : tasks) task.Run();
}

// Notifications can nest, as when an observer told of a client shuts the host down. The counter
// then reaches 2, and the holes are removed only when the outermost loop ends, since erasing
// earlier would shift the entries under its index.
template <typename Notify>
void ZevodederiHost::NotifyObservers(const Notify& notify) {
  ++notifying_observers_;
  // By index: observers may be removed (left as holes) or added while being told.
  for (size_t i = 0; i < status_observers_.size(); ++i) {
    if (status_observers_[i]) notify(status_observers_[i]);
  }
  if (--notifying_observers_ == 0) {
    status_observers_.erase(
        std::remove(status_observers_.begin(), status_observers_.end(), nullptr),
        status_observers_.end());
  }
}

}  // namespace duvazedi
