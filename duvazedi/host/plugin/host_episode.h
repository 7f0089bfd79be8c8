// One sharing episode after another, on the network thread: the NAT policy gate, the
// signalling connection, the directory registration and the access code, the host, the
// connection log and the local user's windows. The page's side (the script object, on the
// plug-in thread) starts and ends episodes by posting to it and learns every state
// change from tasks it posts back, bound to a weak pointer.
//
// A connect runs:
//   network   Connect: STARTING; waits for the first NAT policy value
//   main      the desktop environment (capturer, injector) is made
//   network   OnDesktopEnvironmentCreated: key, signalling, registration, host,
//             connection log, the local user's interface; REQUESTED_ACCESS_CODE
//   network   OnReceivedSupportID: the access code; RECEIVED_ACCESS_CODE
// Each connect is an attempt of its own: a desktop environment made for an attempt that
// was disconnected in the meantime is destroyed, never used by a later one. A disconnect
// ends the registration at once, so no answer still on its way can bring back a code.
//
// Threads: made, used and destroyed on the network thread (Create and Destroy hop there
// from the plug-in thread and wait); desktop environments are made and destroyed on the
// main thread, the local user's interface is torn down and destroyed on the plug-in
// thread. No lock: nothing here is touched from two threads.
#ifndef DUVAZEDI_HOST_PLUGIN_HOST_EPISODE_H_
#define DUVAZEDI_HOST_PLUGIN_HOST_EPISODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/host/ui_strings.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace duvazedi {

class DesktopEnvironment;
class HostContext;
class It2MeHostUserInterface;
class LogToServer;
class RegisterSupportHostRequest;
class RegistrationKeeper;

namespace policy_hack {
class NatPolicy;
}  // namespace policy_hack

class HostEpisode : public HostStatusObserver, public SignalStrategy::Listener {
 public:
  // The states the page reads from "state" and hears in "onStateChanged".
  enum State : int32_t {
    kDisconnected = 0,
    kStarting = 1,
    kRequestedAccessCode = 2,
    kReceivedAccessCode = 3,
    kConnected = 4,
    kDisconnecting = 5,
    kError = 6,
  };

  // Why an episode went into ERROR, so that the page can say it in words.
  enum class Failure {
    kNone,
    kNoDisplay,          // no desktop session to share (neither $DISPLAY nor $WAYLAND_DISPLAY)
    kDesktop,            // the desktop could not be captured or driven
    kHostKey,            // the host's key could not be made
    kServerUnreachable,  // the XMPP server could not be reached
    kTokenRefused,       // the server refused the sign-in token
    kSecureConnection,   // TLS with the server was not offered or failed
    kSignIn,             // signing in failed otherwise
    kDirectorySilent,    // the directory did not answer the registration
    kDirectoryRefused,   // the directory refused it or gave an answer that cannot be used
    kSignallingLost,     // the server connection went while the code was shown
  };

  // Why the last episode ended.
  enum class Ending {
    kNone,
    kStopped,          // the local user: the page, the bar, its hot key or the prompt's Stop
    kHelperLeft,       // the helper ended the visit
    kConnectionLost,   // the helper's connection failed
    kNoAnswer,         // nobody answered the prompt to continue
    kTooManyAttempts,  // the failed attempts at the code were used up
    kPolicy,           // the policy turned NAT traversal off
    kFailed,           // a failure; Report::failure says which
  };

  // The names the page reads ("no-display", "helper-left" ...); "" for kNone.
  static const char* FailureName(Failure failure);
  static const char* EndingName(Ending ending);

  // Failed authentications that end an episode: the host refuses sessions beyond them.
  static constexpr int kMaxLoginAttempts = ZevodederiHost::kMaxAuthenticationAttempts;
  // Characters of the host secret that follows the support ID in the access code.
  static constexpr int kHostSecretLength = 5;

  // What the episode builds. Default() gives this system's components; tests put doubles
  // in.
  struct Factories {
    // Plug-in thread: the host's threads, with |ui| as their UI task runner (not started).
    std::function<std::unique_ptr<HostContext>(scoped_refptr<base::MessageLoopProxy> ui)> context;
    // Network thread: the NAT policy watcher for the network thread.
    std::function<std::unique_ptr<policy_hack::NatPolicy>(
        scoped_refptr<base::MessageLoopProxy> network)>
        nat_policy;
    // Main host thread: the episode's capturer and input injector; null on failure, with
    // the reason in |*failure|.
    std::function<std::unique_ptr<DesktopEnvironment>(HostContext*, Failure* failure)>
        desktop_environment;
    // Network thread: the signalling connection for (uid, token, token service).
    std::function<std::unique_ptr<SignalStrategy>(
        HostContext*, const std::string& uid, const std::string& token, const std::string& service)>
        signal_strategy;
    // Network thread: the registration with the directory for |strategy| and |key_pair|.
    std::function<std::unique_ptr<RegisterSupportHostRequest>(
        SignalStrategy* strategy, HostKeyPair* key_pair,
        const base::Callback<void(bool, const std::string&, base::TimeDelta)>& callback)>
        register_request;
    // Network thread, before the host starts (may be null): a last say on the host, such
    // as its session manager.
    std::function<void(ZevodederiHost*)> prepare_host;
    // Network thread: gives the local user's interface its windows and monitor.
    std::function<void(It2MeHostUserInterface*)> init_user_interface;
    // Plug-in thread (may be null): the kind of desktop an episode would share, for the
    // page (DesktopEnvironment::Kind).
    std::function<std::string()> desktop_kind;

    static Factories Default();
  };

  // What the page can read as of one state change.
  struct Report {
    State state = kDisconnected;
    // Set with kReceivedAccessCode: the support ID followed by the host secret, and the
    // lifetime the directory gave it.
    std::string access_code;
    base::TimeDelta access_code_lifetime;
    // The served helper's address without its resource; empty when none.
    std::string client;
    // Set with kError, and kept until the next connect.
    Failure failure = Failure::kNone;
    // Set with kDisconnected at the end of an episode.
    Ending ending = Ending::kNone;
  };

  // The page's side. Called on the plug-in thread, through tasks bound to a weak pointer.
  class Delegate {
   public:
    virtual void OnEpisodeStateChanged(const Report& report) = 0;
    virtual void OnNatPolicyChanged(bool nat_traversal_enabled) = 0;

   protected:
    ~Delegate() = default;
  };

  // Plug-in thread: makes the object on |context|'s network thread and starts watching
  // the NAT policy there; returns once it runs. |context| outlives the object; the
  // context's UI task runner (the plug-in thread's) runs |delegate|'s calls and, at each
  // episode's end, the local user's interface's teardown. |*weak| is where the plug-in
  // thread posts the page's requests.
  static std::unique_ptr<HostEpisode> Create(HostContext* context, Factories factories,
                                             base::WeakPtr<Delegate> delegate,
                                             base::WeakPtr<HostEpisode>* weak);
  // Plug-in thread: ends any episode, destroys |episode| on the network thread once
  // nothing of it runs any more, tears the last local user's interface down here, and
  // returns when the main thread has let go of the desktop environments.
  static void Destroy(HostContext* context, std::unique_ptr<HostEpisode> episode);

  HostEpisode(const HostEpisode&) = delete;
  HostEpisode& operator=(const HostEpisode&) = delete;
  // Network thread.
  ~HostEpisode() override;

  // Network thread: the page's requests. |uid| and the token were checked by the page's
  // side; a connect while an episode runs is ignored.
  void Connect(const std::string& uid, const std::string& auth_token,
               const std::string& auth_service);
  // The local user stops sharing.
  void Disconnect();
  // Taken for the next connect's host.
  void SetUiStrings(const UiStrings& ui_strings);
  // Whether the helper may only watch: the host drops the helper's input and the bar says
  // so. Holds for the running episode at once and for every later one.
  void SetWatchOnly(bool watch_only);

  // HostStatusObserver:
  void OnAccessDenied(const std::string& jid) override;
  void OnClientAuthenticated(const std::string& jid) override;
  void OnClientDisconnected(const std::string& jid) override;
  void OnClientConnectionLost(const std::string& jid) override;
  void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                           const protocol::TransportRoute& route) override {}
  void OnShutdown() override;

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;

  // Five random decimal digits from the system's cryptographic source.
  static std::string GenerateHostSecret();

 private:
  struct Credentials {
    std::string uid;
    std::string auth_token;
    std::string auth_service;
  };

  // Once nothing of this object runs any more (the host shut down, no desktop environment
  // being made), |done| is posted to this thread with the last local user's interface
  // (null if none), for the plug-in thread.
  using ShutdownCallback = base::OnceCallback<void(std::unique_ptr<It2MeHostUserInterface>)>;

  HostEpisode(HostContext* context, Factories factories, base::WeakPtr<Delegate> delegate);

  // Starts watching the NAT policy.
  void Start();
  // Ends any episode and stops the NAT policy watcher; then |done|.
  void Shutdown(ShutdownCallback done);

  void OnNatPolicyUpdate(bool nat_traversal_enabled);
  // The policy allows sharing the clipboard, or not: for the running host at once.
  void OnClipboardPolicyUpdate(bool allowed);
  // Ends the running episode, if any, for |ending| (unless an earlier cause was recorded).
  void End(Ending ending);
  // ERROR for |failure|; the episode then ends as failed.
  void Fail(Failure failure);
  // What a failed registration says about its cause.
  Failure RegistrationFailure() const;
  // Asks the main thread for the current attempt's desktop environment.
  void CreateDesktopEnvironment();
  void OnDesktopEnvironmentCreated(uint64_t attempt, std::unique_ptr<DesktopEnvironment> desktop,
                                   Failure failure);
  // Key, signalling, registration, host, connection log, windows; then signalling starts.
  void StartHost();
  void OnReceivedSupportID(bool success, const std::string& support_id, base::TimeDelta lifetime);
  void OnSupportIdLost();
  void OnShutdownFinished();
  // Destroys |desktop| on the main thread, where it was made.
  void ReleaseDesktopEnvironment(std::unique_ptr<DesktopEnvironment> desktop);
  void SetState(State state);
  // The last local user's interface goes to the plug-in thread, its own.
  void RetireUserInterface();
  // Posts |done_| once shutting down and nothing runs any more.
  void MaybeFinishShutdown();
  bool OnNetworkThread() const;

  HostContext* const context_;
  const Factories factories_;
  const scoped_refptr<base::MessageLoopProxy> network_loop_;
  const scoped_refptr<base::MessageLoopProxy> plugin_loop_;
  const base::WeakPtr<Delegate> delegate_;

  State state_ = kDisconnected;
  // The page's view of the episode; what each report carries.
  Report report_;

  // The NAT gate: a connect waits for the first policy value.
  std::unique_ptr<policy_hack::NatPolicy> nat_policy_;
  bool policy_received_ = false;
  bool nat_traversal_enabled_ = false;
  UiStrings ui_strings_;
  bool watch_only_ = false;
  bool clipboard_allowed_ = true;

  // Counts connects; a desktop environment made for an older attempt is not used.
  uint64_t attempt_ = 0;
  std::optional<Credentials> credentials_;
  // The current attempt waits for the first NAT policy value.
  bool waiting_for_policy_ = false;
  // Desktop environments asked of the main thread and not yet back.
  int desktop_requests_ = 0;

  // The current episode's parts.
  std::unique_ptr<DesktopEnvironment> desktop_environment_;
  HostKeyPair host_key_pair_;
  std::unique_ptr<SignalStrategy> signal_strategy_;
  // Registers the host and keeps its support ID through signalling outages.
  std::unique_ptr<RegistrationKeeper> registration_keeper_;
  scoped_refptr<ZevodederiHost> host_;
  std::unique_ptr<LogToServer> log_to_server_;
  std::unique_ptr<It2MeHostUserInterface> user_interface_;
  int failed_login_attempts_ = 0;
  // The full address of the helper being served; empty when none.
  std::string authenticated_jid_;
  // The served helper's connection failed (it did not leave by itself).
  bool connection_lost_ = false;
  // Why the running episode ends; the first cause recorded wins.
  Ending ending_ = Ending::kNone;

  ShutdownCallback shutdown_done_;
  bool shutting_down_ = false;

  base::WeakPtrFactory<HostEpisode> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_HOST_EPISODE_H_
