#include "duvazedi/host/plugin/host_episode.h"

#include <utility>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/waitable_event.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/registration/log_to_server.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/registration/registration_keeper.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"

namespace duvazedi {
namespace {

#if DCHECK_IS_ON()
// Whether |from| -> |to| is a state change the episode makes; the text is the condition a
// debug build reports when it is not.
bool IsAllowedTransition(HostEpisode::State from, HostEpisode::State to, const char** condition) {
  using S = HostEpisode;
  switch (from) {
    case S::kDisconnected:
      *condition = "state == kStarting || state == kError";
      return to == S::kStarting || to == S::kError;
    case S::kStarting:
      *condition = "state == kRequestedAccessCode || state == kDisconnecting || state == kError";
      return to == S::kRequestedAccessCode || to == S::kDisconnecting || to == S::kError;
    case S::kRequestedAccessCode:
      *condition = "state == kReceivedAccessCode || state == kDisconnecting || state == kError";
      return to == S::kReceivedAccessCode || to == S::kDisconnecting || to == S::kError;
    case S::kReceivedAccessCode:
      *condition = "state == kConnected || state == kDisconnecting || state == kError";
      return to == S::kConnected || to == S::kDisconnecting || to == S::kError;
    case S::kConnected:
      *condition = "state == kDisconnecting || state == kDisconnected || state == kError";
      return to == S::kDisconnecting || to == S::kDisconnected || to == S::kError;
    case S::kDisconnecting:
      *condition = "state == kDisconnected";
      return to == S::kDisconnected;
    case S::kError:
      *condition = "state == kDisconnecting";
      return to == S::kDisconnecting;
  }
  *condition = "false";
  return false;
}
#endif  // DCHECK_IS_ON()

}  // namespace

// static
const char* HostEpisode::FailureName(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "";
    case Failure::kNoDisplay:
      return "no-display";
    case Failure::kDesktop:
      return "desktop";
    case Failure::kHostKey:
      return "host-key";
    case Failure::kServerUnreachable:
      return "server-unreachable";
    case Failure::kTokenRefused:
      return "token-refused";
    case Failure::kSecureConnection:
      return "secure-connection";
    case Failure::kSignIn:
      return "sign-in";
    case Failure::kDirectorySilent:
      return "directory-silent";
    case Failure::kDirectoryRefused:
      return "directory-refused";
    case Failure::kSignallingLost:
      return "signalling-lost";
  }
  return "";
}

// static
const char* HostEpisode::EndingName(Ending ending) {
  switch (ending) {
    case Ending::kNone:
      return "";
    case Ending::kStopped:
      return "stopped";
    case Ending::kHelperLeft:
      return "helper-left";
    case Ending::kConnectionLost:
      return "connection-lost";
    case Ending::kNoAnswer:
      return "no-answer";
    case Ending::kTooManyAttempts:
      return "too-many-attempts";
    case Ending::kPolicy:
      return "policy";
    case Ending::kFailed:
      return "failed";
  }
  return "";
}

// static
std::unique_ptr<HostEpisode> HostEpisode::Create(HostContext* context, Factories factories,
                                                 base::WeakPtr<Delegate> delegate,
                                                 base::WeakPtr<HostEpisode>* weak) {
  std::unique_ptr<HostEpisode> episode;
  base::WaitableEvent made(true, false);
  // Waited for, so the task may fill in this thread's locals.
  context->network_message_loop()->PostTask(
      "duvazedi::HostEpisode::Create",
      base::BindOnce(
          [](HostContext* context, Factories factories, base::WeakPtr<Delegate> delegate,
             std::unique_ptr<HostEpisode>* episode, base::WeakPtr<HostEpisode>* weak,
             base::WaitableEvent* made) {
            episode->reset(new HostEpisode(context, std::move(factories), std::move(delegate)));
            *weak = (*episode)->weak_factory_.GetWeakPtr();
            (*episode)->Start();
            made->Signal();
          },
          context, std::move(factories), std::move(delegate), &episode, weak, &made));
  made.Wait();
  return episode;
}

// static
void HostEpisode::Destroy(HostContext* context, std::unique_ptr<HostEpisode> episode) {
  std::unique_ptr<It2MeHostUserInterface> last_user_interface;
  base::WaitableEvent destroyed(true, false);
  context->network_message_loop()->PostTask(
      "duvazedi::HostEpisode::Destroy",
      base::BindOnce(
          [](std::unique_ptr<HostEpisode> episode,
             std::unique_ptr<It2MeHostUserInterface>* user_interface,
             base::WaitableEvent* destroyed) {
            HostEpisode* raw = episode.get();
            // The callback owns the object; it runs from a task of its own, so the object
            // is not on the stack when it goes.
            raw->Shutdown(base::BindOnce(
                [](std::unique_ptr<HostEpisode> episode,
                   std::unique_ptr<It2MeHostUserInterface>* user_interface,
                   base::WaitableEvent* destroyed, std::unique_ptr<It2MeHostUserInterface> last) {
                  episode.reset();
                  *user_interface = std::move(last);
                  destroyed->Signal();
                },
                std::move(episode), user_interface, destroyed));
          },
          std::move(episode), &last_user_interface, &destroyed));
  destroyed.Wait();
  if (last_user_interface) last_user_interface->Teardown();
  last_user_interface.reset();

  // Desktop environments are destroyed on the main thread; what was posted there runs
  // before this.
  base::WaitableEvent main_done(true, false);
  context->main_message_loop()->PostTask(
      "duvazedi::HostEpisode::Destroy",
      base::BindOnce(&base::WaitableEvent::Signal, base::Unretained(&main_done)));
  main_done.Wait();
}

HostEpisode::HostEpisode(HostContext* context, Factories factories,
                         base::WeakPtr<Delegate> delegate)
    : context_(context),
      factories_(std::move(factories)),
      network_loop_(context->network_message_loop()),
      plugin_loop_(context->ui_message_loop()),
      delegate_(std::move(delegate)) {}

HostEpisode::~HostEpisode() {
  DCHECK(OnNetworkThread());
  DCHECK(!host_);
  if (signal_strategy_) signal_strategy_->RemoveListener(this);
}

void HostEpisode::Start() {
  DCHECK(OnNetworkThread());
  nat_policy_ = factories_.nat_policy(network_loop_);
  nat_policy_->StartWatching(
      base::Bind(&HostEpisode::OnNatPolicyUpdate, weak_factory_.GetWeakPtr()),
      base::Bind(&HostEpisode::OnClipboardPolicyUpdate, weak_factory_.GetWeakPtr()));
}

void HostEpisode::Shutdown(ShutdownCallback done) {
  DCHECK(OnNetworkThread());
  shutting_down_ = true;
  shutdown_done_ = std::move(done);
  if (nat_policy_) {
    // On its own thread, so it stops before this returns.
    nat_policy_->StopWatching(nullptr);
    nat_policy_.reset();
  }
  End(Ending::kStopped);
  MaybeFinishShutdown();
}

void HostEpisode::MaybeFinishShutdown() {
  if (!shutting_down_ || !shutdown_done_ || state_ != kDisconnected || desktop_requests_ > 0) {
    return;
  }
  network_loop_->PostTask(
      "duvazedi::HostEpisode::Shutdown",
      [done = std::move(shutdown_done_), user_interface = std::move(user_interface_)]() mutable {
        std::move(done).Run(std::move(user_interface));
      });
}

// ---- The page's requests ----------------------------------------------------------------

void HostEpisode::Connect(const std::string& uid, const std::string& auth_token,
                          const std::string& auth_service) {
  DCHECK(OnNetworkThread());
  if (state_ != kDisconnected || shutting_down_) {
    LOG(WARNING) << "Ignoring a connect: an episode is already under way";
    return;
  }
  // Each episode gets a fresh count of failed authentications.
  failed_login_attempts_ = 0;
  connection_lost_ = false;
  ending_ = Ending::kNone;
  report_.failure = Failure::kNone;
  report_.ending = Ending::kNone;
  ++attempt_;
  credentials_ = Credentials{uid, auth_token, auth_service};
  SetState(kStarting);
  if (policy_received_) {
    CreateDesktopEnvironment();
  } else {
    waiting_for_policy_ = true;
  }
}

void HostEpisode::Disconnect() {
  DCHECK(OnNetworkThread());
  End(Ending::kStopped);
}

void HostEpisode::End(Ending ending) {
  DCHECK(OnNetworkThread());
  if (state_ == kDisconnected || state_ == kDisconnecting) return;
  if (ending_ == Ending::kNone) ending_ = ending;
  switch (state_) {
    case kDisconnected:
    case kDisconnecting:
      return;
    case kStarting:
      // The attempt is abandoned: a desktop environment still being made for it is
      // destroyed when it arrives.
      credentials_.reset();
      waiting_for_policy_ = false;
      SetState(kDisconnecting);
      ReleaseDesktopEnvironment(std::move(desktop_environment_));
      SetState(kDisconnected);
      MaybeFinishShutdown();
      return;
    default:
      // Ended before the code can arrive: an answer still on its way finds no request.
      registration_keeper_.reset();
      if (!host_) {
        // ERROR before a host was made (no desktop, no key): nothing runs, so the episode
        // ends as one that never got past STARTING.
        DCHECK(state_ == kError);
        SetState(kDisconnecting);
        ReleaseDesktopEnvironment(std::move(desktop_environment_));
        SetState(kDisconnected);
        MaybeFinishShutdown();
        return;
      }
      SetState(kDisconnecting);
      // Posted, not called: this may run inside one of the host's own notifications.
      network_loop_->PostTask(
          "duvazedi::HostEpisode::Disconnect",
          base::BindOnce(
              [](scoped_refptr<ZevodederiHost> host, base::WeakPtr<HostEpisode> episode) {
                host->Shutdown(base::Bind(&HostEpisode::OnShutdownFinished, episode));
              },
              host_, weak_factory_.GetWeakPtr()));
      return;
  }
}

void HostEpisode::SetUiStrings(const UiStrings& ui_strings) {
  DCHECK(OnNetworkThread());
  ui_strings_ = ui_strings;
}

void HostEpisode::SetWatchOnly(bool watch_only) {
  DCHECK(OnNetworkThread());
  watch_only_ = watch_only;
  if (host_) host_->SetWatchOnly(watch_only);
  if (user_interface_) user_interface_->SetWatchOnly(watch_only);
}

void HostEpisode::Fail(Failure failure) {
  report_.failure = failure;
  ending_ = Ending::kFailed;
  SetState(kError);
}

// ---- The connect sequence ---------------------------------------------------------------

void HostEpisode::OnNatPolicyUpdate(bool nat_traversal_enabled) {
  DCHECK(OnNetworkThread());
  VLOG(2) << "OnNatPolicyUpdate: " << nat_traversal_enabled;
  // A running episode ends when the policy turns NAT traversal off.
  if (nat_traversal_enabled_ && !nat_traversal_enabled) End(Ending::kPolicy);
  policy_received_ = true;
  nat_traversal_enabled_ = nat_traversal_enabled;
  plugin_loop_->PostTask(
      "duvazedi::HostEpisode::OnNatPolicyUpdate",
      base::BindOnce(&Delegate::OnNatPolicyChanged, delegate_, nat_traversal_enabled));
  if (waiting_for_policy_) {
    waiting_for_policy_ = false;
    CreateDesktopEnvironment();
  }
}

void HostEpisode::OnClipboardPolicyUpdate(bool allowed) {
  DCHECK(OnNetworkThread());
  clipboard_allowed_ = allowed;
  if (host_) host_->SetClipboardAllowed(allowed);
}

void HostEpisode::CreateDesktopEnvironment() {
  ++desktop_requests_;
  context_->main_message_loop()->PostTask(
      "duvazedi::HostEpisode::CreateDesktopEnvironment",
      base::BindOnce(
          [](std::function<std::unique_ptr<DesktopEnvironment>(HostContext*, Failure*)> make,
             HostContext* context, base::WeakPtr<HostEpisode> episode, uint64_t attempt) {
            Failure failure = Failure::kDesktop;
            std::unique_ptr<DesktopEnvironment> desktop = make(context, &failure);
            // The object waits for every environment it asked for before it goes.
            context->network_message_loop()->PostTask(
                "duvazedi::HostEpisode::OnDesktopEnvironmentCreated",
                base::BindOnce(&HostEpisode::OnDesktopEnvironmentCreated, episode, attempt,
                               std::move(desktop), failure));
          },
          factories_.desktop_environment, context_, weak_factory_.GetWeakPtr(), attempt_));
}

void HostEpisode::OnDesktopEnvironmentCreated(uint64_t attempt,
                                              std::unique_ptr<DesktopEnvironment> desktop,
                                              Failure failure) {
  DCHECK(OnNetworkThread());
  --desktop_requests_;
  // Made for an attempt that was disconnected since (and maybe followed by another).
  if (attempt != attempt_ || state_ != kStarting) {
    ReleaseDesktopEnvironment(std::move(desktop));
    MaybeFinishShutdown();
    return;
  }
  if (!desktop) {
    credentials_.reset();
    Fail(failure);
    return;
  }
  desktop_environment_ = std::move(desktop);
  StartHost();
}

void HostEpisode::StartHost() {
  const Credentials credentials = std::move(*credentials_);
  credentials_.reset();
  if (!host_key_pair_.Generate()) {
    LOG(ERROR) << "Failed to generate the host key";
    Fail(Failure::kHostKey);
    return;
  }

  signal_strategy_ = factories_.signal_strategy(context_, credentials.uid, credentials.auth_token,
                                                credentials.auth_service);
  signal_strategy_->AddListener(this);
  RegistrationKeeper::Callbacks registration;
  registration.registered = [this](const std::string& support_id, base::TimeDelta lifetime) {
    OnReceivedSupportID(true, support_id, lifetime);
  };
  registration.lost = [this] { OnSupportIdLost(); };
  registration_keeper_ = std::make_unique<RegistrationKeeper>(
      signal_strategy_.get(), &host_key_pair_, factories_.register_request, registration);

  LOG(INFO) << "NAT state: " << nat_traversal_enabled_;
  protocol::NetworkSettings network_settings;
  network_settings.nat_traversal_mode = nat_traversal_enabled_ ? 2 : 0;
  network_settings.min_port = 0;
  network_settings.max_port = 0;
  host_ = base::MakeRefCounted<ZevodederiHost>(context_, signal_strategy_.get(),
                                               desktop_environment_.get(), network_settings);
  host_->AddStatusObserver(this);
  host_->SetWatchOnly(watch_only_);
  host_->SetClipboardAllowed(clipboard_allowed_);
  if (factories_.prepare_host) factories_.prepare_host(host_.get());

  // It observes the host from here until it is destroyed.
  log_to_server_ =
      std::make_unique<LogToServer>(host_, ServerLogEntry::IT2ME, signal_strategy_.get());
  user_interface_ = std::make_unique<It2MeHostUserInterface>(host_.get(), context_);
  user_interface_->set_no_answer_callback(
      base::Bind(&HostEpisode::End, weak_factory_.GetWeakPtr(), Ending::kNoAnswer));
  factories_.init_user_interface(user_interface_.get());
  user_interface_->SetWatchOnly(watch_only_);
  host_->SetUiStrings(ui_strings_);

  signal_strategy_->Connect();
  host_->Start();
  SetState(kRequestedAccessCode);
}

void HostEpisode::OnReceivedSupportID(bool success, const std::string& support_id,
                                      base::TimeDelta lifetime) {
  DCHECK(OnNetworkThread());
  // A disconnect ends the registration, so an answer finds the episode waiting for it.
  DCHECK(state_ == kRequestedAccessCode);
  if (!success) {
    Fail(RegistrationFailure());
    End(Ending::kFailed);
    return;
  }
  const std::string access_code = support_id + GenerateHostSecret();
  std::unique_ptr<crypto::RSAPrivateKey> private_key = host_key_pair_.CopyPrivateKey();
  // The host refuses the code once the directory's lifetime for it is over.
  host_->SetAuthenticatorFactory(
      std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
          host_key_pair_.GenerateCertificate(), *private_key, access_code),
      lifetime);
  report_.access_code = access_code;
  report_.access_code_lifetime = lifetime;
  SetState(kReceivedAccessCode);
}

HostEpisode::Failure HostEpisode::RegistrationFailure() const {
  switch (registration_keeper_->last_failure()) {
    case RegisterSupportHostRequest::Failure::kNone:
    case RegisterSupportHostRequest::Failure::kNoKey:
      return Failure::kHostKey;
    case RegisterSupportHostRequest::Failure::kNoAnswer:
      return Failure::kDirectorySilent;
    case RegisterSupportHostRequest::Failure::kErrorAnswer:
    case RegisterSupportHostRequest::Failure::kBadAnswer:
      return Failure::kDirectoryRefused;
    case RegisterSupportHostRequest::Failure::kSignalling:
      break;
  }
  switch (signal_strategy_->GetCloseReason().kind) {
    case SignalStrategy::CloseKind::kUnreachable:
      return Failure::kServerUnreachable;
    case SignalStrategy::CloseKind::kRefusedToken:
      return Failure::kTokenRefused;
    case SignalStrategy::CloseKind::kTls:
      return Failure::kSecureConnection;
    case SignalStrategy::CloseKind::kNone:
    case SignalStrategy::CloseKind::kDisconnected:
    case SignalStrategy::CloseKind::kEngine:
      break;
  }
  return Failure::kSignIn;
}

// The keeper could not get the ID, or not keep it after signalling came back.
void HostEpisode::OnSupportIdLost() {
  DCHECK(OnNetworkThread());
  if (state_ == kRequestedAccessCode) {
    OnReceivedSupportID(false, std::string(), base::TimeDelta());
  } else if (state_ == kReceivedAccessCode) {
    LOG(WARNING) << "The directory did not keep the support ID; the access code is lost";
    Fail(Failure::kSignallingLost);
    End(Ending::kFailed);
  }
}

// ---- The end of an episode ----------------------------------------------------------------

void HostEpisode::OnShutdownFinished() {
  DCHECK(OnNetworkThread());
  // The host has told every observer, so the local user's interface and the desktop are
  // done with.
  RetireUserInterface();
  ReleaseDesktopEnvironment(std::move(desktop_environment_));
  MaybeFinishShutdown();
}

void HostEpisode::RetireUserInterface() {
  // While shutting down, the plug-in thread waits for it instead.
  if (!user_interface_ || shutting_down_) return;
  plugin_loop_->PostTask("duvazedi::HostEpisode::RetireUserInterface",
                         [user_interface = std::move(user_interface_)] {
                           // Destroyed with the task, on that thread too.
                           user_interface->Teardown();
                         });
}

void HostEpisode::ReleaseDesktopEnvironment(std::unique_ptr<DesktopEnvironment> desktop) {
  if (!desktop) return;
  // The capturer and the injector were made on the main thread and go there too.
  context_->main_message_loop()->PostTask("duvazedi::HostEpisode::ReleaseDesktopEnvironment",
                                          [desktop = std::move(desktop)] {});
}

void HostEpisode::SetState(State state) {
  DCHECK(OnNetworkThread());
#if DCHECK_IS_ON()
  const char* condition = "";
  if (!IsAllowedTransition(state_, state, &condition)) {
    logging::LogMessage(__FILE__, __LINE__, condition).stream();
  }
#endif
  state_ = state;
  report_.state = state;
  if (state == kDisconnected) report_.ending = ending_;
  plugin_loop_->PostTask("duvazedi::HostEpisode::SetState",
                         base::BindOnce(&Delegate::OnEpisodeStateChanged, delegate_, report_));
}

bool HostEpisode::OnNetworkThread() const { return network_loop_->BelongsToCurrentThread(); }

// ---- HostStatusObserver -------------------------------------------------------------------

void HostEpisode::OnAccessDenied(const std::string& jid) {
  DCHECK(OnNetworkThread());
  ++failed_login_attempts_;
  if (failed_login_attempts_ == kMaxLoginAttempts) End(Ending::kTooManyAttempts);
}

void HostEpisode::OnClientAuthenticated(const std::string& jid) {
  DCHECK(OnNetworkThread());
  // Only the first helper of an episode is served (the local user's interface turns a
  // second one away and ends the episode); and none once the episode is ending.
  if (state_ != kReceivedAccessCode) {
    if (state_ == kConnected) LOG(WARNING) << "A second client authenticated; it is not served";
    return;
  }
  report_.client = jid.substr(0, jid.find('/'));
  authenticated_jid_ = jid;
  LOG(INFO) << "Client " << report_.client << " connected.";
  SetState(kConnected);
}

void HostEpisode::OnClientDisconnected(const std::string& jid) {
  DCHECK(OnNetworkThread());
  // Only the helper being served ends the episode. Sessions that never authenticated
  // close here too (a wrong access code among them); ending the episode for those would
  // leave the count of failed attempts nothing to count.
  if (jid != authenticated_jid_) return;
  authenticated_jid_.clear();
  report_.client.clear();
  End(connection_lost_ ? Ending::kConnectionLost : Ending::kHelperLeft);
}

void HostEpisode::OnClientConnectionLost(const std::string& jid) {
  DCHECK(OnNetworkThread());
  if (jid == authenticated_jid_) connection_lost_ = true;
}

void HostEpisode::OnShutdown() {
  DCHECK(OnNetworkThread());
  registration_keeper_.reset();
  log_to_server_.reset();
  if (signal_strategy_) {
    signal_strategy_->RemoveListener(this);
    signal_strategy_.reset();
  }
  host_->RemoveStatusObserver(this);
  host_ = nullptr;
  // Every client is gone with the host.
  authenticated_jid_.clear();
  report_.client.clear();
  // Not ended by the episode: the local user's bar, its hot key or the prompt's Stop.
  if (ending_ == Ending::kNone) ending_ = Ending::kStopped;
  if (state_ != kDisconnected) SetState(kDisconnected);
}

void HostEpisode::OnSignalStrategyStateChange(SignalStrategy::State state) {
  DCHECK(OnNetworkThread());
  if (state != SignalStrategy::DISCONNECTED) return;
  const SignalStrategy::CloseReason reason = signal_strategy_->GetCloseReason();
  // While the code is on screen the registration keeper signs in again and keeps it (the
  // page hears nothing); only a code it cannot keep ends the episode. Before the code
  // arrives the registration reports the loss itself; during a session the channels decide.
  if (state_ == kReceivedAccessCode) {
    LOG(WARNING) << "Signalling connection lost while waiting for a helper ("
                 << CloseKindName(reason.kind) << "); signing in again to keep the code";
  } else if (state_ == kRequestedAccessCode) {
    LOG(WARNING) << "Signalling connection closed before the access code came ("
                 << CloseKindName(reason.kind) << ")";
  }
}

// ---- Helpers ------------------------------------------------------------------------------

// static
std::string HostEpisode::GenerateHostSecret() {
  std::string secret;
  for (int i = 0; i < kHostSecretLength; ++i) {
    uint32_t r;
    base::RandBytes(&r, sizeof(r));
    secret.push_back(static_cast<char>('0' + r % 10));
  }
  return secret;
}

}  // namespace duvazedi
