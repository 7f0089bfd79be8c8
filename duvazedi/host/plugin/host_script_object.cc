#include "duvazedi/host/plugin/host_script_object.h"

#include <string.h>

#include <utility>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/utf_string_conversions.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/daemon_controller.h"
#include "duvazedi/host/plugin/host_log_handler.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/registration/log_to_server.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"

namespace duvazedi {
namespace {

// Script-visible names.
const char kAttrNameAccessCode[] = "accessCode";
const char kAttrNameAccessCodeLifetime[] = "accessCodeLifetime";
const char kAttrNameClient[] = "client";
const char kAttrNameDaemonState[] = "daemonState";
const char kAttrNameState[] = "state";
const char kAttrNameLogDebugInfo[] = "logDebugInfo";
const char kAttrNameOnNatTraversalPolicyChanged[] = "onNatTraversalPolicyChanged";
const char kAttrNameOnStateChanged[] = "onStateChanged";
const char kFuncNameConnect[] = "connect";
const char kFuncNameDisconnect[] = "disconnect";
const char kFuncNameLocalize[] = "localize";
const char kFuncNameSetDaemonPin[] = "setDaemonPin";
const char kFuncNameStartDaemon[] = "startDaemon";
const char kFuncNameStopDaemon[] = "stopDaemon";

struct StateName {
  const char* name;
  HostNPScriptObject::State value;
};
constexpr StateName kStateNames[] = {
    {"DISCONNECTED", HostNPScriptObject::kDisconnected},
    {"STARTING", HostNPScriptObject::kStarting},
    {"REQUESTED_ACCESS_CODE", HostNPScriptObject::kRequestedAccessCode},
    {"RECEIVED_ACCESS_CODE", HostNPScriptObject::kReceivedAccessCode},
    {"CONNECTED", HostNPScriptObject::kConnected},
    {"DISCONNECTING", HostNPScriptObject::kDisconnecting},
    {"ERROR", HostNPScriptObject::kError},
};

const StateName* FindStateName(const std::string& name) {
  for (const StateName& state : kStateNames) {
    if (name == state.name) return &state;
  }
  return nullptr;
}

// The translations asked for, in this order, and where each goes.
struct LocalizedString {
  const char* id;
  std::u16string UiStrings::*field;  // null for the text direction
};
const LocalizedString kLocalizedStrings[] = {
    {"@@bidi_dir", nullptr},
    {"PRODUCT_NAME", &UiStrings::product_name},
    {"DISCONNECT_OTHER_BUTTON", &UiStrings::disconnect_button_text},
    {"DISCONNECT_BUTTON_PLUS_SHORTCUT_WINDOWS", &UiStrings::disconnect_button_text_plus_shortcut},
    {"CONTINUE_PROMPT", &UiStrings::continue_prompt},
    {"CONTINUE_BUTTON", &UiStrings::continue_button_text},
    {"STOP_SHARING_BUTTON", &UiStrings::stop_sharing_button_text},
    {"MESSAGE_SHARED", &UiStrings::disconnect_message},
};

// Whether |from| -> |to| is a state change the object makes; the text is the condition a
// debug build reports when it is not.
bool IsAllowedTransition(HostNPScriptObject::State from, HostNPScriptObject::State to,
                         const char** condition) {
  using S = HostNPScriptObject;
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

}  // namespace

HostNPScriptObject::HostNPScriptObject(NPP plugin, NPObject* parent,
                                       PluginMessageLoopProxy::Delegate* delegate,
                                       Factories factories)
    : plugin_(plugin),
      parent_(parent),
      np_thread_id_(std::this_thread::get_id()),
      plugin_message_loop_proxy_(base::MakeRefCounted<PluginMessageLoopProxy>(delegate)),
      factories_(std::move(factories)),
      daemon_controller_(DaemonController::Create()) {}

HostNPScriptObject::~HostNPScriptObject() {
  CheckOnPluginThread();

  // The local user's windows go first: they belong to this thread, and nothing may reach
  // them once the task runner is detached. The network thread may be making the interface
  // or retiring it meanwhile, hence the lock.
  {
    base::AutoLock lock(retired_lock_);
    if (it2me_host_user_interface_) it2me_host_user_interface_->Teardown();
  }
  HostLogHandler::UnregisterLoggingScriptObject(this);
  // From here on no task posted for this object runs; tasks still on their way do nothing.
  plugin_message_loop_proxy_->Detach();

  if (nat_policy_) {
    base::WaitableEvent nat_policy_stopped(true, false);
    nat_policy_->StopWatching(&nat_policy_stopped);
    nat_policy_stopped.Wait();
    nat_policy_.reset();
  }

  if (host_context_) {
    disconnected_event_.Reset();
    DisconnectInternal();
    disconnected_event_.Wait();

    DeleteRetiredUserInterface();
    it2me_host_user_interface_.reset();
    // The capturer and the injector were made on the main thread and go there too, while
    // the host's threads still run.
    if (desktop_environment_) {
      base::WaitableEvent released(true, false);
      host_context_->main_message_loop()->PostTask(
          "duvazedi::HostNPScriptObject::~HostNPScriptObject", [this, &released] {
            desktop_environment_.reset();
            released.Signal();
          });
      released.Wait();
    }
    host_context_.reset();
  }
}

bool HostNPScriptObject::Init() {
  VLOG(2) << "Init";
  CheckOnPluginThread();
  host_context_ = factories_.context(plugin_message_loop_proxy_);
  if (!host_context_ || !host_context_->Start()) {
    host_context_.reset();
    return false;
  }
  nat_policy_ = factories_.nat_policy(host_context_->network_message_loop());
  nat_policy_->StartWatching([this](bool enabled) { OnNatPolicyUpdate(enabled); });
  return true;
}

// ---- Calls from the plug-in's class ---------------------------------------------------

bool HostNPScriptObject::HasMethod(const std::string& method_name) {
  VLOG(2) << "HasMethod " << method_name;
  CheckOnPluginThread();
  return method_name == kFuncNameConnect || method_name == kFuncNameDisconnect ||
         method_name == kFuncNameLocalize || method_name == kFuncNameSetDaemonPin ||
         method_name == kFuncNameStartDaemon || method_name == kFuncNameStopDaemon;
}

bool HostNPScriptObject::InvokeDefault(const NPVariant* args, uint32_t arg_count,
                                       NPVariant* result) {
  VLOG(2) << "InvokeDefault";
  CheckOnPluginThread();
  SetException("exception during default invocation");
  return false;
}

bool HostNPScriptObject::Invoke(const std::string& method_name, const NPVariant* args,
                                uint32_t arg_count, NPVariant* result) {
  VLOG(2) << "Invoke " << method_name;
  CheckOnPluginThread();
  if (method_name == kFuncNameConnect) return Connect(args, arg_count, result);
  if (method_name == kFuncNameDisconnect) return Disconnect(args, arg_count, result);
  if (method_name == kFuncNameLocalize) return Localize(args, arg_count, result);
  if (method_name == kFuncNameSetDaemonPin) return SetDaemonPin(args, arg_count, result);
  if (method_name == kFuncNameStartDaemon) return StartDaemon(args, arg_count, result);
  if (method_name == kFuncNameStopDaemon) return StopDaemon(args, arg_count, result);
  SetException("Invoke: unknown method " + method_name);
  return false;
}

bool HostNPScriptObject::HasProperty(const std::string& property_name) {
  VLOG(2) << "HasProperty " << property_name;
  CheckOnPluginThread();
  return property_name == kAttrNameAccessCode || property_name == kAttrNameAccessCodeLifetime ||
         property_name == kAttrNameClient || property_name == kAttrNameDaemonState ||
         property_name == kAttrNameState || property_name == kAttrNameLogDebugInfo ||
         property_name == kAttrNameOnNatTraversalPolicyChanged ||
         property_name == kAttrNameOnStateChanged || FindStateName(property_name) != nullptr;
}

bool HostNPScriptObject::GetProperty(const std::string& property_name, NPVariant* result) {
  VLOG(2) << "GetProperty " << property_name;
  CheckOnPluginThread();
  if (!result) {
    SetException("GetProperty: NULL result");
    return false;
  }

  // A function property that was never set reads as null: a page can test it, and no
  // browser has to cope with an object variant that holds no object.
  auto function_property = [result](const ScopedRefNPObject& function) {
    if (!function) {
      result->type = NPVariantType_Null;
      result->value.objectValue = nullptr;
      return true;
    }
    // The result variant owns a reference, which the browser releases.
    ObjectToNPVariant(NPN_RetainObject(function.get()), result);
    return true;
  };

  if (property_name == kAttrNameOnNatTraversalPolicyChanged) {
    return function_property(on_nat_traversal_policy_changed_func_);
  }
  if (property_name == kAttrNameOnStateChanged) return function_property(on_state_changed_func_);
  if (property_name == kAttrNameLogDebugInfo) return function_property(log_debug_info_func_);
  if (property_name == kAttrNameState) {
    Int32ToNPVariant(state_.load(), result);
    return true;
  }
  if (property_name == kAttrNameAccessCode) {
    std::string access_code;
    {
      base::AutoLock lock(access_code_lock_);
      access_code = access_code_;
    }
    return StringToNPVariant(access_code, result);
  }
  if (property_name == kAttrNameAccessCodeLifetime) {
    base::AutoLock lock(access_code_lock_);
    Int32ToNPVariant(static_cast<int32_t>(access_code_lifetime_.InSeconds()), result);
    return true;
  }
  if (property_name == kAttrNameClient) {
    std::string client;
    {
      base::AutoLock lock(client_lock_);
      client = client_username_;
    }
    return StringToNPVariant(client, result);
  }
  if (property_name == kAttrNameDaemonState) {
    Int32ToNPVariant(daemon_controller_->GetState(), result);
    return true;
  }
  if (const StateName* state = FindStateName(property_name)) {
    Int32ToNPVariant(state->value, result);
    return true;
  }
  SetException("GetProperty: unsupported property " + property_name);
  return false;
}

bool HostNPScriptObject::SetProperty(const std::string& property_name, const NPVariant* value) {
  VLOG(2) << "SetProperty " << property_name;
  CheckOnPluginThread();
  const bool is_function_property = property_name == kAttrNameOnNatTraversalPolicyChanged ||
                                    property_name == kAttrNameOnStateChanged ||
                                    property_name == kAttrNameLogDebugInfo;
  if (!is_function_property) return false;
  if (!value || value->type != NPVariantType_Object) {
    SetException("SetProperty: unexpected type for property " + property_name);
    return false;
  }
  NPObject* function = value->value.objectValue;

  if (property_name == kAttrNameOnStateChanged) {
    on_state_changed_func_ = function;
    return true;
  }
  if (property_name == kAttrNameOnNatTraversalPolicyChanged) {
    on_nat_traversal_policy_changed_func_ = function;
    bool policy_received;
    bool nat_traversal_enabled;
    {
      base::AutoLock lock(nat_policy_lock_);
      policy_received = policy_received_;
      nat_traversal_enabled = nat_traversal_enabled_;
    }
    if (policy_received) UpdateWebappNatPolicy(nat_traversal_enabled);
    return true;
  }
  log_debug_info_func_ = function;
  HostLogHandler::RegisterLoggingScriptObject(this);
  return true;
}

bool HostNPScriptObject::RemoveProperty(const std::string& property_name) {
  VLOG(2) << "RemoveProperty " << property_name;
  CheckOnPluginThread();
  return false;
}

bool HostNPScriptObject::Enumerate(std::vector<std::string>* values) {
  VLOG(2) << "Enumerate";
  CheckOnPluginThread();
  static const char* const kEntries[] = {
      kAttrNameAccessCode,
      kAttrNameState,
      kAttrNameLogDebugInfo,
      kAttrNameOnStateChanged,
      "DISCONNECTED",
      "STARTING",
      "REQUESTED_ACCESS_CODE",
      "RECEIVED_ACCESS_CODE",
      "CONNECTED",
      "DISCONNECTING",
      "ERROR",
      kFuncNameConnect,
      kFuncNameDisconnect,
      kFuncNameLocalize,
      kFuncNameSetDaemonPin,
      kFuncNameStartDaemon,
      kFuncNameStopDaemon,
  };
  values->assign(std::begin(kEntries), std::end(kEntries));
  return true;
}

// ---- Script methods ---------------------------------------------------------------------

bool HostNPScriptObject::Connect(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  LOG(INFO) << "Connecting...";
  if (arg_count != 2) {
    SetException("connect: bad number of arguments");
    return false;
  }
  if (state_ != kDisconnected) {
    SetException("connect: can be called only when disconnected");
    return false;
  }
  const std::string uid = StringFromNPVariant(args[0]);
  if (uid.empty()) {
    SetException("connect: bad uid argument");
    return false;
  }
  std::string auth_token;
  std::string auth_service;
  ParseAuthTokenWithService(StringFromNPVariant(args[1]), &auth_token, &auth_service);
  if (auth_token.empty()) {
    SetException("connect: auth_service_with_token argument has empty token");
    return false;
  }
  ReadPolicyAndConnect(uid, auth_token, auth_service);
  VoidToNPVariant(result);
  return true;
}

bool HostNPScriptObject::Disconnect(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 0) {
    SetException("disconnect: bad number of arguments");
    return false;
  }
  DisconnectInternal();
  VoidToNPVariant(result);
  return true;
}

bool HostNPScriptObject::Localize(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 1) {
    SetException("localize: bad number of arguments");
    return false;
  }
  if (args[0].type != NPVariantType_Object) {
    SetException("localize: unexpected type for argument 1");
    return false;
  }
  LocalizeStrings(args[0].value.objectValue);
  VoidToNPVariant(result);
  return true;
}

bool HostNPScriptObject::SetDaemonPin(const NPVariant* args, uint32_t arg_count,
                                      NPVariant* result) {
  if (arg_count != 1) {
    SetException("setDaemonPin: bad number of arguments");
    return false;
  }
  if (args[0].type != NPVariantType_String) {
    SetException("setDaemonPin: unexpected type for argument 1");
    return false;
  }
  BoolToNPVariant(daemon_controller_->SetPin(StringFromNPVariant(args[0])), result);
  return true;
}

bool HostNPScriptObject::StartDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 0) {
    SetException("startDaemon: bad number of arguments");
    return false;
  }
  BoolToNPVariant(daemon_controller_->Start(), result);
  return true;
}

bool HostNPScriptObject::StopDaemon(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 0) {
    SetException("stopDaemon: bad number of arguments");
    return false;
  }
  BoolToNPVariant(daemon_controller_->Stop(), result);
  return true;
}

// ---- The connect sequence ---------------------------------------------------------------

void HostNPScriptObject::ReadPolicyAndConnect(const std::string& uid, const std::string& auth_token,
                                              const std::string& auth_service) {
  if (!OnNetworkThread()) {
    host_context_->network_message_loop()->PostTask(
        "duvazedi::HostNPScriptObject::ReadPolicyAndConnect",
        [this, uid, auth_token, auth_service] {
          ReadPolicyAndConnect(uid, auth_token, auth_service);
        });
    return;
  }
  // Two connects may both pass the plug-in thread's check before the first one gets
  // here; the later one finds an episode under way and is dropped.
  if (state_ != kDisconnected) {
    LOG(WARNING) << "Ignoring a connect: an episode is already under way";
    return;
  }
  // Each episode gets a fresh count of failed authentications.
  failed_login_attempts_ = 0;
  SetState(kStarting);

  bool policy_received;
  {
    base::AutoLock lock(nat_policy_lock_);
    policy_received = policy_received_;
  }
  if (policy_received) {
    FinishConnectMainThread(uid, auth_token, auth_service);
  } else {
    pending_connect_ = [this, uid, auth_token, auth_service] {
      FinishConnectMainThread(uid, auth_token, auth_service);
    };
  }
}

void HostNPScriptObject::FinishConnectMainThread(const std::string& uid,
                                                 const std::string& auth_token,
                                                 const std::string& auth_service) {
  base::MessageLoop* main_loop = host_context_->main_message_loop();
  if (base::MessageLoop::current() != main_loop) {
    main_loop->PostTask("duvazedi::HostNPScriptObject::FinishConnectMainThread",
                        [this, uid, auth_token, auth_service] {
                          FinishConnectMainThread(uid, auth_token, auth_service);
                        });
    return;
  }
  // The previous episode's host has shut down, so its environment is free to go.
  desktop_environment_ = factories_.desktop_environment(host_context_.get());
  FinishConnectNetworkThread(uid, auth_token, auth_service);
}

void HostNPScriptObject::FinishConnectNetworkThread(const std::string& uid,
                                                    const std::string& auth_token,
                                                    const std::string& auth_service) {
  if (!OnNetworkThread()) {
    host_context_->network_message_loop()->PostTask(
        "duvazedi::HostNPScriptObject::FinishConnectNetworkThread",
        [this, uid, auth_token, auth_service] {
          FinishConnectNetworkThread(uid, auth_token, auth_service);
        });
    return;
  }
  // A disconnect came in between.
  if (state_ != kStarting) return;
  if (!desktop_environment_) {
    SetState(kError);
    return;
  }
  if (!host_key_pair_.Generate()) {
    LOG(ERROR) << "Failed to generate the host key";
    SetState(kError);
    return;
  }

  signal_strategy_ = factories_.signal_strategy(host_context_.get(), uid, auth_token, auth_service);
  signal_strategy_->AddListener(this);
  register_request_ = factories_.register_request(
      signal_strategy_.get(), &host_key_pair_,
      [this](bool success, const std::string& support_id, base::TimeDelta lifetime) {
        OnReceivedSupportID(success, support_id, lifetime);
      });

  bool nat_traversal_enabled;
  {
    base::AutoLock lock(nat_policy_lock_);
    nat_traversal_enabled = nat_traversal_enabled_;
  }
  LOG(INFO) << "NAT state: " << nat_traversal_enabled;
  protocol::NetworkSettings network_settings;
  network_settings.nat_traversal_mode = nat_traversal_enabled ? 2 : 0;
  network_settings.min_port = 0;
  network_settings.max_port = 0;
  host_ = base::MakeRefCounted<ZevodederiHost>(host_context_.get(), signal_strategy_.get(),
                                               desktop_environment_.get(), network_settings);
  host_->AddStatusObserver(this);
  if (factories_.prepare_host) factories_.prepare_host(host_.get());

  // It observes the host from here until it is destroyed.
  log_to_server_ =
      std::make_unique<LogToServer>(host_, ServerLogEntry::IT2ME, signal_strategy_.get());

  auto user_interface = std::make_unique<It2MeHostUserInterface>(host_.get(), host_context_.get());
  factories_.init_user_interface(user_interface.get());
  {
    base::AutoLock lock(retired_lock_);
    it2me_host_user_interface_ = std::move(user_interface);
  }

  {
    base::AutoLock lock(ui_strings_lock_);
    host_->SetUiStrings(ui_strings_);
  }

  signal_strategy_->Connect();
  host_->Start();
  SetState(kRequestedAccessCode);
}

void HostNPScriptObject::OnReceivedSupportID(bool success, const std::string& support_id,
                                             base::TimeDelta lifetime) {
  DCHECK(OnNetworkThread());
  if (!success) {
    SetState(kError);
    DisconnectInternal();
    return;
  }
  const std::string access_code = support_id + GenerateHostSecret();
  std::unique_ptr<crypto::RSAPrivateKey> private_key = host_key_pair_.CopyPrivateKey();
  host_->SetAuthenticatorFactory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
      host_key_pair_.GenerateCertificate(), *private_key, access_code));
  {
    base::AutoLock lock(access_code_lock_);
    access_code_ = access_code;
    access_code_lifetime_ = lifetime;
  }
  SetState(kReceivedAccessCode);
}

// ---- Network thread ---------------------------------------------------------------------

void HostNPScriptObject::DisconnectInternal() {
  if (!OnNetworkThread()) {
    host_context_->network_message_loop()->PostTask(
        "duvazedi::HostNPScriptObject::DisconnectInternal", [this] { DisconnectInternal(); });
    return;
  }
  switch (state_.load()) {
    case kDisconnected:
      disconnected_event_.Signal();
      return;
    case kStarting:
      pending_connect_.Reset();
      SetState(kDisconnecting);
      SetState(kDisconnected);
      disconnected_event_.Signal();
      return;
    case kDisconnecting:
      return;
    default:
      // ERROR before a host was made (no desktop, no key): nothing runs, so the episode
      // ends as one that never got past STARTING.
      if (!host_) {
        DCHECK(state_ == kError);
        SetState(kDisconnecting);
        SetState(kDisconnected);
        disconnected_event_.Signal();
        return;
      }
      SetState(kDisconnecting);
      // Posted, not called: this may run inside one of the host's own notifications.
      scoped_refptr<ZevodederiHost> host = host_;
      host_context_->network_message_loop()->PostTask(
          "duvazedi::HostNPScriptObject::DisconnectInternal",
          [this, host] { host->Shutdown([this] { OnShutdownFinished(); }); });
      return;
  }
}

void HostNPScriptObject::OnShutdownFinished() {
  DCHECK(OnNetworkThread());
  // The host has told every observer, so the local user's interface is done with; it is
  // destroyed on the plug-in thread, its own.
  if (it2me_host_user_interface_) {
    {
      base::AutoLock lock(retired_lock_);
      retired_user_interfaces_.push_back(std::move(it2me_host_user_interface_));
    }
    PostToPluginThread("duvazedi::HostNPScriptObject::DeleteRetiredUserInterface",
                       [this] { DeleteRetiredUserInterface(); });
  }
  disconnected_event_.Signal();
}

void HostNPScriptObject::OnNatPolicyUpdate(bool nat_traversal_enabled) {
  if (!OnNetworkThread()) {
    host_context_->network_message_loop()->PostTask(
        "duvazedi::HostNPScriptObject::OnNatPolicyUpdate",
        [this, nat_traversal_enabled] { OnNatPolicyUpdate(nat_traversal_enabled); });
    return;
  }
  VLOG(2) << "OnNatPolicyUpdate: " << nat_traversal_enabled;
  // Only this thread writes the flag, so it reads it without the lock.
  if (nat_traversal_enabled_ && !nat_traversal_enabled) DisconnectInternal();
  {
    base::AutoLock lock(nat_policy_lock_);
    policy_received_ = true;
    nat_traversal_enabled_ = nat_traversal_enabled;
  }
  UpdateWebappNatPolicy(nat_traversal_enabled);
  if (pending_connect_) base::ResetAndRun(pending_connect_);
}

void HostNPScriptObject::SetState(State state) {
  DCHECK(OnNetworkThread());
#if DCHECK_IS_ON()
  const char* condition = "";
  if (!IsAllowedTransition(state_, state, &condition)) {
    logging::LogMessage(__FILE__, __LINE__, condition).stream();
  }
#endif
  state_ = state;
  NotifyStateChanged(state);
}

bool HostNPScriptObject::OnNetworkThread() const {
  return host_context_->network_message_loop()->BelongsToCurrentThread();
}

// ---- HostStatusObserver -------------------------------------------------------------------

void HostNPScriptObject::OnAccessDenied(const std::string& jid) {
  DCHECK(OnNetworkThread());
  ++failed_login_attempts_;
  if (failed_login_attempts_ == kMaxLoginAttempts) DisconnectInternal();
}

void HostNPScriptObject::OnClientAuthenticated(const std::string& jid) {
  DCHECK(OnNetworkThread());
  if (state_ == kDisconnecting) return;
  const std::string username = jid.substr(0, jid.find('/'));
  {
    base::AutoLock lock(client_lock_);
    client_username_ = username;
  }
  authenticated_jid_ = jid;
  LOG(INFO) << "Client " << username << " connected.";
  SetState(kConnected);
}

void HostNPScriptObject::OnClientDisconnected(const std::string& jid) {
  DCHECK(OnNetworkThread());
  // Only the helper being served ends the episode. Sessions that never authenticated
  // close here too (a wrong access code among them); ending the episode for those would
  // leave the count of failed attempts nothing to count.
  if (jid != authenticated_jid_) return;
  authenticated_jid_.clear();
  {
    base::AutoLock lock(client_lock_);
    client_username_.clear();
  }
  DisconnectInternal();
}

void HostNPScriptObject::OnShutdown() {
  DCHECK(OnNetworkThread());
  register_request_.reset();
  log_to_server_.reset();
  if (signal_strategy_) {
    signal_strategy_->RemoveListener(this);
    signal_strategy_.reset();
  }
  host_->RemoveStatusObserver(this);
  host_ = nullptr;
  authenticated_jid_.clear();
  // Every client is gone with the host.
  {
    base::AutoLock lock(client_lock_);
    client_username_.clear();
  }
  if (state_ != kDisconnected) SetState(kDisconnected);
}

void HostNPScriptObject::OnSignalStrategyStateChange(SignalStrategy::State state) {
  DCHECK(OnNetworkThread());
  // A code on screen with no signalling behind it can never be used: no helper can reach
  // the host with it. Before the code arrives the registration reports the loss itself;
  // during a session the channels decide.
  if (state == SignalStrategy::DISCONNECTED && state_ == kReceivedAccessCode) {
    LOG(WARNING) << "Signalling connection lost while waiting for a helper";
    SetState(kError);
    DisconnectInternal();
  }
}

// ---- Calls into script (plug-in thread) -----------------------------------------------

void HostNPScriptObject::NotifyStateChanged(State state) {
  if (!plugin_message_loop_proxy_->BelongsToCurrentThread()) {
    PostToPluginThread("duvazedi::HostNPScriptObject::NotifyStateChanged",
                       [this, state] { NotifyStateChanged(state); });
    return;
  }
  if (!on_state_changed_func_) return;
  VLOG(2) << "Calling state changed " << state;
  NPVariant state_var;
  Int32ToNPVariant(state, &state_var);
  if (!InvokeAndIgnoreResult(on_state_changed_func_.get(), &state_var, 1)) {
    LOG(ERROR) << "OnStateChanged failed";
  }
}

void HostNPScriptObject::UpdateWebappNatPolicy(bool nat_traversal_enabled) {
  if (!plugin_message_loop_proxy_->BelongsToCurrentThread()) {
    PostToPluginThread(
        "duvazedi::HostNPScriptObject::UpdateWebappNatPolicy",
        [this, nat_traversal_enabled] { UpdateWebappNatPolicy(nat_traversal_enabled); });
    return;
  }
  if (!on_nat_traversal_policy_changed_func_) return;
  NPVariant policy;
  BoolToNPVariant(nat_traversal_enabled, &policy);
  InvokeAndIgnoreResult(on_nat_traversal_policy_changed_func_.get(), &policy, 1);
}

void HostNPScriptObject::PostLogDebugInfo(const std::string& message) {
  // A line logged on this thread while a line is being handed to script comes from that
  // delivery; forwarding it would recurse.
  if (plugin_message_loop_proxy_->BelongsToCurrentThread() && am_currently_logging_) return;
  PostToPluginThread("duvazedi::HostNPScriptObject::PostLogDebugInfo",
                     [this, message] { LogDebugInfo(message); });
}

void HostNPScriptObject::LogDebugInfo(const std::string& message) {
  CheckOnPluginThread();
  if (!log_debug_info_func_) return;
  am_currently_logging_ = true;
  NPVariant line;
  if (StringToNPVariant(message, &line)) {
    const bool delivered = InvokeAndIgnoreResult(log_debug_info_func_.get(), &line, 1);
    NPN_ReleaseVariantValue(&line);
    // Logged while the guard is up, so this line is not forwarded in turn (a page that
    // keeps failing would otherwise be fed its own failures for ever).
    if (!delivered) LOG(ERROR) << "ERROR - LogDebugInfo failed\n";
  }
  am_currently_logging_ = false;
}

void HostNPScriptObject::LocalizeStrings(NPObject* localize_func) {
  UiStrings ui_strings;
  for (const LocalizedString& entry : kLocalizedStrings) {
    std::u16string text;
    if (!LocalizeString(localize_func, entry.id, &text)) continue;
    if (entry.field) {
      ui_strings.*entry.field = text;
    } else {
      ui_strings.direction = text == u"rtl" ? UiStrings::RTL : UiStrings::LTR;
    }
  }
  base::AutoLock lock(ui_strings_lock_);
  ui_strings_ = ui_strings;
}

bool HostNPScriptObject::LocalizeString(NPObject* localize_func, const char* id,
                                        std::u16string* result) {
  NPVariant arg;
  arg.type = NPVariantType_String;
  arg.value.stringValue.UTF8Characters = id;
  arg.value.stringValue.UTF8Length = static_cast<uint32_t>(strlen(id));
  NPVariant np_result;
  VoidToNPVariant(&np_result);
  if (!NPN_InvokeDefault(plugin_, localize_func, &arg, 1, &np_result)) {
    LOG(ERROR) << "Localization failed for " << id;
    return false;
  }
  const std::string translation = StringFromNPVariant(np_result);
  NPN_ReleaseVariantValue(&np_result);
  if (translation.empty()) {
    LOG(ERROR) << "Missing translation for " << id;
    return false;
  }
  *result = base::UTF8ToUTF16(translation);
  return true;
}

bool HostNPScriptObject::InvokeAndIgnoreResult(NPObject* func, const NPVariant* args,
                                               uint32_t arg_count) {
  NPVariant np_result;
  VoidToNPVariant(&np_result);
  const bool is_good = NPN_InvokeDefault(plugin_, func, args, arg_count, &np_result);
  if (is_good) NPN_ReleaseVariantValue(&np_result);
  return is_good;
}

void HostNPScriptObject::SetException(const std::string& exception_string) {
  CheckOnPluginThread();
  NPN_SetException(parent_, exception_string.c_str());
  LOG(INFO) << exception_string;
}

void HostNPScriptObject::PostToPluginThread(const char* name, base::Closure task) {
  plugin_message_loop_proxy_->PostTask(name, std::move(task));
}

void HostNPScriptObject::DeleteRetiredUserInterface() {
  CheckOnPluginThread();
  std::vector<std::unique_ptr<It2MeHostUserInterface>> retired;
  {
    base::AutoLock lock(retired_lock_);
    retired.swap(retired_user_interfaces_);
  }
  for (std::unique_ptr<It2MeHostUserInterface>& ui : retired) ui->Teardown();
}

void HostNPScriptObject::CheckOnPluginThread() const {
  if (std::this_thread::get_id() != np_thread_id_) {
    logging::LogMessage(__FILE__, __LINE__, "base::PlatformThread::CurrentId() == np_thread_id_")
        .stream();
  }
}

// ---- Helpers ----------------------------------------------------------------------------

// static
std::string HostNPScriptObject::GenerateHostSecret() {
  std::string secret;
  for (int i = 0; i < kHostSecretLength; ++i) {
    uint32_t r;
    base::RandBytes(&r, sizeof(r));
    secret.push_back(static_cast<char>('0' + r % 10));
  }
  return secret;
}

// static
void HostNPScriptObject::ParseAuthTokenWithService(const std::string& auth_service_with_token,
                                                   std::string* auth_token,
                                                   std::string* auth_service) {
  const size_t colon = auth_service_with_token.find(':');
  if (colon == std::string::npos) {
    *auth_token = auth_service_with_token;
    *auth_service = kDefaultTokenService;
  } else {
    *auth_service = auth_service_with_token.substr(0, colon);
    *auth_token = auth_service_with_token.substr(colon + 1);
  }
}

}  // namespace duvazedi
