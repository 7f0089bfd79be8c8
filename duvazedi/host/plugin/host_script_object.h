// The scriptable object the web page drives: properties, methods and state changes of one
// sharing episode after another, and the calls back into the page (state changes, the NAT
// policy, log lines).
//
// Threads. Every script call, every call back into script, Init and the destructor run on
// the plug-in thread (the thread that made the object). The connect sequence hops:
//   plug-in   connect: checks the arguments
//   network   ReadPolicyAndConnect: STARTING; waits for the first NAT policy value
//   main      FinishConnectMainThread: the desktop environment
//   network   FinishConnectNetworkThread: key, signalling, registration, host, connection
//             log, the local user's interface; REQUESTED_ACCESS_CODE
//   network   OnReceivedSupportID: the access code; RECEIVED_ACCESS_CODE
// State, the host's status notifications, the NAT policy callback and every disconnect
// run on the network thread; what they tell the page is posted to the plug-in thread.
//
// Locks: the access code lock (code and lifetime), the UI strings lock and the NAT policy
// lock; none is held while another is taken or while script is called.
//
// Life: made by the plug-in's allocate, which calls Init; destroyed by invalidate or
// deallocate. The destructor tears the local user's interface down, stops log forwarding,
// detaches the plug-in task runner (tasks still on their way do nothing), stops the NAT
// policy watcher, disconnects and waits, and then stops the host's threads.
#ifndef DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_
#define DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/callback.h"
#include "base/lock.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "base/waitable_event.h"
#include "duvazedi/base/plugin_message_loop_proxy.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/plugin/np_utils.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/host/ui_strings.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace base {
class MessageLoopProxy;
}  // namespace base

namespace duvazedi {

class DaemonController;
class DesktopEnvironment;
class HostContext;
class It2MeHostUserInterface;
class LogToServer;
class RegisterSupportHostRequest;
class SignalStrategy;
class ZevodederiHost;

namespace policy_hack {
class NatPolicy;
}  // namespace policy_hack

// Also a listener of the episode's signalling connection: a connection lost while the page
// shows the access code makes that code useless, so the episode ends in ERROR.
class HostNPScriptObject : public HostStatusObserver, public SignalStrategy::Listener {
 public:
  enum State : int32_t {
    kDisconnected = 0,
    kStarting = 1,
    kRequestedAccessCode = 2,
    kReceivedAccessCode = 3,
    kConnected = 4,
    kDisconnecting = 5,
    kError = 6,
  };

  // Failed authentications that end an episode.
  static constexpr int kMaxLoginAttempts = 5;
  // Characters of the host secret that follows the support ID in the access code.
  static constexpr int kHostSecretLength = 5;
  // Service of a token given without one ("service:token" without the colon).
  static constexpr char kDefaultTokenService[] = "vuravudidade";

  // What the object builds for itself. Default() gives this system's components; tests
  // put doubles in.
  struct Factories {
    // Plug-in thread: the host's threads, with |ui| as their UI task runner (not started).
    std::function<std::unique_ptr<HostContext>(scoped_refptr<base::MessageLoopProxy> ui)> context;
    // Plug-in thread: the NAT policy watcher for the network thread.
    std::function<std::unique_ptr<policy_hack::NatPolicy>(
        scoped_refptr<base::MessageLoopProxy> network)>
        nat_policy;
    // Main host thread: the episode's capturer and input injector; null on failure.
    std::function<std::unique_ptr<DesktopEnvironment>(HostContext*)> desktop_environment;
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

    static Factories Default();
  };

  // Plug-in thread. |parent| is the wrapping object (where exceptions are raised); the
  // delegate (the plug-in instance) must outlive the object. Neither is owned.
  HostNPScriptObject(NPP plugin, NPObject* parent, PluginMessageLoopProxy::Delegate* delegate);
  HostNPScriptObject(NPP plugin, NPObject* parent, PluginMessageLoopProxy::Delegate* delegate,
                     Factories factories);
  HostNPScriptObject(const HostNPScriptObject&) = delete;
  HostNPScriptObject& operator=(const HostNPScriptObject&) = delete;
  ~HostNPScriptObject() override;

  // Starts the host's threads and the NAT policy watcher; false when the threads fail.
  bool Init();

  // The calls from the plug-in's class (plug-in thread).
  bool HasMethod(const std::string& method_name);
  bool InvokeDefault(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool Invoke(const std::string& method_name, const NPVariant* args, uint32_t arg_count,
              NPVariant* result);
  bool HasProperty(const std::string& property_name);
  bool GetProperty(const std::string& property_name, NPVariant* result);
  bool SetProperty(const std::string& property_name, const NPVariant* value);
  bool RemoveProperty(const std::string& property_name);
  bool Enumerate(std::vector<std::string>* values);

  // Any thread (the log handler): hands |message| to the page's "logDebugInfo".
  void PostLogDebugInfo(const std::string& message);

  // HostStatusObserver (network thread):
  void OnAccessDenied(const std::string& jid) override;
  void OnClientAuthenticated(const std::string& jid) override;
  void OnClientDisconnected(const std::string& jid) override;
  void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                           const protocol::TransportRoute& route) override {}
  void OnShutdown() override;

  // SignalStrategy::Listener (network thread):
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;

  // Five random decimal digits from the system's cryptographic source.
  static std::string GenerateHostSecret();
  // "service:token" at the first colon; without one, the whole text is the token.
  static void ParseAuthTokenWithService(const std::string& auth_service_with_token,
                                        std::string* auth_token, std::string* auth_service);

  HostContext* host_context_for_testing() const { return host_context_.get(); }

 private:
  // Script methods (plug-in thread).
  bool Connect(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool Disconnect(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool Localize(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool SetDaemonPin(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool StartDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool StopDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result);

  // The connect sequence.
  void ReadPolicyAndConnect(const std::string& uid, const std::string& auth_token,
                            const std::string& auth_service);
  void FinishConnectMainThread(const std::string& uid, const std::string& auth_token,
                               const std::string& auth_service);
  void FinishConnectNetworkThread(const std::string& uid, const std::string& auth_token,
                                  const std::string& auth_service);
  void OnReceivedSupportID(bool success, const std::string& support_id, base::TimeDelta lifetime);

  // Network thread (posts itself there from elsewhere).
  void DisconnectInternal();
  void OnShutdownFinished();
  void OnNatPolicyUpdate(bool nat_traversal_enabled);
  void SetState(State state);
  bool OnNetworkThread() const;

  // Plug-in thread: calls into script.
  void NotifyStateChanged(State state);
  void UpdateWebappNatPolicy(bool nat_traversal_enabled);
  void LogDebugInfo(const std::string& message);
  void LocalizeStrings(NPObject* localize_func);
  // The translation of |id|, or false (logged) when there is none.
  bool LocalizeString(NPObject* localize_func, const char* id, std::u16string* result);
  bool InvokeAndIgnoreResult(NPObject* func, const NPVariant* args, uint32_t arg_count);
  void SetException(const std::string& exception_string);
  // Posts |task| to the plug-in thread (also from there).
  void PostToPluginThread(const char* name, base::Closure task);
  // Plug-in thread: destroys the interfaces of episodes that have ended.
  void DeleteRetiredUserInterface();
  // Fatal unless on the thread that made the object.
  void CheckOnPluginThread() const;

  NPP plugin_;
  NPObject* parent_;
  // Written on the network thread only; read on the plug-in thread without a lock.
  std::atomic<State> state_{kDisconnected};

  base::Lock access_code_lock_;
  std::string access_code_;
  base::TimeDelta access_code_lifetime_;

  // Written on the network thread, read on the plug-in thread.
  base::Lock client_lock_;
  std::string client_username_;

  ScopedRefNPObject log_debug_info_func_;
  ScopedRefNPObject on_nat_traversal_policy_changed_func_;
  ScopedRefNPObject on_state_changed_func_;

  const std::thread::id np_thread_id_;
  scoped_refptr<PluginMessageLoopProxy> plugin_message_loop_proxy_;
  Factories factories_;
  std::unique_ptr<HostContext> host_context_;

  // Network thread: the episode.
  HostKeyPair host_key_pair_;
  std::unique_ptr<SignalStrategy> signal_strategy_;
  std::unique_ptr<RegisterSupportHostRequest> register_request_;
  std::unique_ptr<LogToServer> log_to_server_;
  // Made on the main thread, then used on the network thread.
  std::unique_ptr<DesktopEnvironment> desktop_environment_;
  // Interfaces of ended episodes, handed from the network thread to the plug-in thread.
  // The lock also guards the current interface where the network thread sets it and
  // where the plug-in thread reads it.
  base::Lock retired_lock_;
  // Made on the network thread; torn down and destroyed on the plug-in thread.
  std::unique_ptr<It2MeHostUserInterface> it2me_host_user_interface_;
  std::vector<std::unique_ptr<It2MeHostUserInterface>> retired_user_interfaces_;
  scoped_refptr<ZevodederiHost> host_;
  int failed_login_attempts_ = 0;
  // The full address of the helper being served; empty when none.
  std::string authenticated_jid_;

  base::Lock ui_strings_lock_;
  UiStrings ui_strings_;

  std::unique_ptr<DaemonController> daemon_controller_;
  base::WaitableEvent disconnected_event_{true, false};

  // Plug-in thread: a log line is being handed to script.
  bool am_currently_logging_ = false;

  base::Lock nat_policy_lock_;
  std::unique_ptr<policy_hack::NatPolicy> nat_policy_;
  bool nat_traversal_enabled_ = false;
  bool policy_received_ = false;
  // Network thread: a connect waiting for the first policy value.
  base::Closure pending_connect_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_
