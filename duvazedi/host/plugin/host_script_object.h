// The scriptable object the web page drives: its properties and methods, and the calls
// back into the page (state changes, the NAT policy, log lines). It is the plug-in
// thread's binding to the episodes, which run on the network thread (HostEpisode): the
// page's requests are posted there, and what the episode reports comes back as tasks
// bound to this object's weak pointer, which update what the page reads and call its
// functions.
//
// Threads: every call from the plug-in's class, every call into script, Init and the
// destructor run on the plug-in thread (the one that made the object); only
// PostLogDebugInfo is called from any thread. What the page reads is kept on the plug-in
// thread as the episode reported it, so no lock is needed: there is none.
//
// Life: made by the plug-in's allocate, which calls Init; destroyed by invalidate or
// deallocate. The destructor stops log forwarding, ends the episode and waits for it on
// the network thread, tears the local user's windows down, detaches the plug-in task
// runner (tasks still on their way do nothing) and stops the host's threads.
#ifndef DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_
#define DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ref_counted.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "duvazedi/base/plugin_message_loop_proxy.h"
#include "duvazedi/host/plugin/host_episode.h"
#include "duvazedi/host/plugin/np_utils.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

class DaemonController;
class HostContext;
struct UiStrings;

class HostNPScriptObject final : public HostEpisode::Delegate {
 public:
  using Factories = HostEpisode::Factories;
  using State = HostEpisode::State;

  // Service of a token given without one ("service:token" without the colon).
  static constexpr char kDefaultTokenService[] = "vuravudidade";

  // Plug-in thread. |parent| is the wrapping object (where exceptions are raised); the
  // delegate (the plug-in instance) must outlive the object. Neither is owned.
  HostNPScriptObject(NPP plugin, NPObject* parent, PluginMessageLoopProxy::Delegate* delegate);
  HostNPScriptObject(NPP plugin, NPObject* parent, PluginMessageLoopProxy::Delegate* delegate,
                     Factories factories);
  HostNPScriptObject(const HostNPScriptObject&) = delete;
  HostNPScriptObject& operator=(const HostNPScriptObject&) = delete;
  ~HostNPScriptObject();

  // Starts the host's threads and the episode (with its NAT policy watcher); false when
  // the threads fail.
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

  // HostEpisode::Delegate (plug-in thread):
  void OnEpisodeStateChanged(const HostEpisode::Report& report) override;
  void OnNatPolicyChanged(bool nat_traversal_enabled) override;

  // "service:token" at the first colon; without one, the whole text is the token.
  static void ParseAuthTokenWithService(const std::string& auth_service_with_token,
                                        std::string* auth_token, std::string* auth_service);

  HostContext* host_context_for_testing() const { return host_context_.get(); }
  // Network thread only, as for any weak pointer to the episode.
  base::WeakPtr<HostEpisode> episode_for_testing() const { return episode_; }

 private:
  // One script-visible name: what reading, writing and calling it do.
  struct Member;
  static const Member kMembers[];
  static const Member* FindMember(const std::string& name);

  // Readable properties.
  bool GetState(NPVariant* result);
  bool GetAccessCode(NPVariant* result);
  bool GetAccessCodeLifetime(NPVariant* result);
  bool GetClient(NPVariant* result);
  bool GetDaemonState(NPVariant* result);
  bool GetErrorReason(NPVariant* result);
  bool GetEndReason(NPVariant* result);
  bool GetWatchOnly(NPVariant* result);
  bool GetDesktop(NPVariant* result);
  // Writable properties: false for a value of the wrong type.
  bool SetWatchOnly(const NPVariant& value);
  // After "onNatTraversalPolicyChanged" and "logDebugInfo" are set.
  void OnNatPolicyFunctionSet();
  void OnLogDebugInfoSet();

  // Script methods.
  bool Connect(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool Disconnect(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool Localize(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool SetDaemonPin(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool StartDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result);
  bool StopDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result);

  // Calls into script.
  void UpdateWebappNatPolicy(bool nat_traversal_enabled);
  void LogDebugInfo(const std::string& message);
  UiStrings LocalizeStrings(NPObject* localize_func);
  // The translation of |id|, or false (logged) when there is none.
  bool LocalizeString(NPObject* localize_func, const char* id, std::u16string* result);
  bool InvokeAndIgnoreResult(NPObject* func, const NPVariant* args, uint32_t arg_count);
  void SetException(const std::string& exception_string);
  // Fatal unless on the thread that made the object.
  void CheckOnPluginThread() const;

  NPP plugin_;
  NPObject* parent_;
  const std::thread::id np_thread_id_;
  const scoped_refptr<PluginMessageLoopProxy> plugin_message_loop_proxy_;
  Factories factories_;
  // The desktop's kind, asked once (the session does not change under a process).
  std::optional<std::string> desktop_kind_;
  std::unique_ptr<HostContext> host_context_;
  // Lives on the network thread: only posted to, through |episode_|, and handed back
  // there to be destroyed.
  std::unique_ptr<HostEpisode> owned_episode_;
  base::WeakPtr<HostEpisode> episode_;

  // What the page reads, as the episode last reported it.
  State state_ = HostEpisode::kDisconnected;
  // A connect was posted and its first report has not come back: a second one is refused
  // as if the state had moved already.
  bool connect_pending_ = false;
  // Empty until the first code arrives; never cleared afterwards.
  std::string access_code_;
  base::TimeDelta access_code_lifetime_;
  std::string client_username_;
  HostEpisode::Failure failure_ = HostEpisode::Failure::kNone;
  HostEpisode::Ending ending_ = HostEpisode::Ending::kNone;
  // As the page last set it.
  bool watch_only_ = false;
  bool nat_policy_received_ = false;
  bool nat_traversal_enabled_ = false;

  ScopedRefNPObject log_debug_info_func_;
  ScopedRefNPObject on_nat_traversal_policy_changed_func_;
  ScopedRefNPObject on_state_changed_func_;

  std::unique_ptr<DaemonController> daemon_controller_;
  // A log line is being handed to script.
  bool am_currently_logging_ = false;

  // Made in Init; copied by PostLogDebugInfo on any thread, looked through here only.
  base::WeakPtr<HostNPScriptObject> weak_this_;
  base::WeakPtrFactory<HostNPScriptObject> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_HOST_SCRIPT_OBJECT_H_
