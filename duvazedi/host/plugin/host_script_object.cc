/*
 * Serves a page's script from one table of names: a call or property access is looked up there,
 * and its entry says whether a getter, a setter, a stored page function, a state constant or a
 * method answers. The object lives on the plug-in thread. Work for the connection is posted to the
 * episode on the network thread, and the episode's reports come back, are copied into members, and
 * are then passed to the page's functions. Property reads are answered from those copies without
 * waiting for the network thread. Init must succeed before script uses the object, because the
 * methods post through the context it creates.
 */
#include "duvazedi/host/plugin/host_script_object.h"

#include <string.h>

#include <utility>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/daemon_controller.h"
#include "duvazedi/host/plugin/host_log_handler.h"
#include "duvazedi/host/ui_strings.h"

namespace duvazedi {
namespace {

// The translations asked for, in this order, and where each goes.
struct LocalizedString {
  // Handed unchanged to the page's localize function as its single argument.
  const char* id;
  std::u16string UiStrings::*field;  // null for the text direction
};
// An entry whose translation fails is skipped, so the matching field keeps the value UiStrings
// gives it by default.
const LocalizedString kLocalizedStrings[] = {
    {"@@bidi_dir", nullptr},
    {"PRODUCT_NAME", &UiStrings::product_name},
    {"DISCONNECT_OTHER_BUTTON", &UiStrings::disconnect_button_text},
    {"DISCONNECT_BUTTON_PLUS_SHORTCUT_WINDOWS", &UiStrings::disconnect_button_text_plus_shortcut},
    {"CONTINUE_PROMPT", &UiStrings::continue_prompt},
    {"CONTINUE_BUTTON", &UiStrings::continue_button_text},
    {"STOP_SHARING_BUTTON", &UiStrings::stop_sharing_button_text},
    {"MESSAGE_SHARED", &UiStrings::disconnect_message},
    {"MESSAGE_SHARED_WATCH_ONLY", &UiStrings::disconnect_message_watch_only},
};

}  // namespace

// A property reads through |get|, or as |state_value| (the state names), or as the page's
// function kept in |function| (which the page may set; |after_set| follows); one with |set|
// takes a value of its own. A method runs |invoke|. Enumerate lists the |enumerated| ones
// in table order.
struct HostNPScriptObject::Member {
  // Compared by exact, case-sensitive text in FindMember; the first match wins, so names must stay
  // unique.
  const char* name;
  // Affects Enumerate alone; lookup by name ignores it.
  bool enumerated = false;
  // Tried first by GetProperty, ahead of |function| and |state_value|.
  bool (HostNPScriptObject::*get)(NPVariant* result) = nullptr;
  // The last resort of GetProperty: a property entry with neither |get| nor |function| reads as
  // this number, so one that sets none of the three would read as -1.
  int32_t state_value = -1;
  // A pointer to member rather than to an object, so the one static table serves every instance.
  ScopedRefNPObject HostNPScriptObject::*function = nullptr;
  // Runs once the new function is already stored, and may therefore call it.
  void (HostNPScriptObject::*after_set)() = nullptr;
  // Returns false for a value of the wrong type, which SetProperty turns into a script exception.
  bool (HostNPScriptObject::*set)(const NPVariant& value) = nullptr;
  // Checks its own argument count before touching |args|, and sets the script exception itself
  // when it returns false.
  bool (HostNPScriptObject::*invoke)(const NPVariant* args, uint32_t arg_count,
                                     NPVariant* result) = nullptr;

  // Splits the table in two: HasMethod and Invoke accept what this is true for, the property calls
  // accept the rest.
  bool is_method() const { return invoke != nullptr; }
};

// Every name the page can use. Those not enumerated ("accessCodeLifetime", "client",
// "daemonState", "onNatTraversalPolicyChanged", and what came after the first page:
// "errorReason", "endReason", "watchOnly", "desktop") are readable all the same.
const HostNPScriptObject::Member HostNPScriptObject::kMembers[] = {
    {.name = "accessCode", .enumerated = true, .get = &HostNPScriptObject::GetAccessCode},
    {.name = "state", .enumerated = true, .get = &HostNPScriptObject::GetState},
    {.name = "logDebugInfo",
     .enumerated = true,
     .function = &HostNPScriptObject::log_debug_info_func_,
     .after_set = &HostNPScriptObject::OnLogDebugInfoSet},
    {.name = "onStateChanged",
     .enumerated = true,
     .function = &HostNPScriptObject::on_state_changed_func_},
    {.name = "DISCONNECTED", .enumerated = true, .state_value = HostEpisode::kDisconnected},
    {.name = "STARTING", .enumerated = true, .state_value = HostEpisode::kStarting},
    {.name = "REQUESTED_ACCESS_CODE",
     .enumerated = true,
     .state_value = HostEpisode::kRequestedAccessCode},
    {.name = "RECEIVED_ACCESS_CODE",
     .enumerated = true,
     .state_value = HostEpisode::kReceivedAccessCode},
    {.name = "CONNECTED", .enumerated = true, .state_value = HostEpisode::kConnected},
    {.name = "DISCONNECTING", .enumerated = true, .state_value = HostEpisode::kDisconnecting},
    {.name = "ERROR", .enumerated = true, .state_value = HostEpisode::kError},
    {.name = "connect", .enumerated = true, .invoke = &HostNPScriptObject::Connect},
    {.name = "disconnect", .enumerated = true, .invoke = &HostNPScriptObject::Disconnect},
    {.name = "localize", .enumerated = true, .invoke = &HostNPScriptObject::Localize},
    {.name = "setDaemonPin", .enumerated = true, .invoke = &HostNPScriptObject::SetDaemonPin},
    {.name = "startDaemon", .enumerated = true, .invoke = &HostNPScriptObject::StartDaemon},
    {.name = "stopDaemon", .enumerated = true, .invoke = &HostNPScriptObject::StopDaemon},
    {.name = "accessCodeLifetime", .get = &HostNPScriptObject::GetAccessCodeLifetime},
    {.name = "client", .get = &HostNPScriptObject::GetClient},
    {.name = "daemonState", .get = &HostNPScriptObject::GetDaemonState},
    {.name = "onNatTraversalPolicyChanged",
     .function = &HostNPScriptObject::on_nat_traversal_policy_changed_func_,
     .after_set = &HostNPScriptObject::OnNatPolicyFunctionSet},
    {.name = "errorReason", .get = &HostNPScriptObject::GetErrorReason},
    {.name = "endReason", .get = &HostNPScriptObject::GetEndReason},
    {.name = "watchOnly",
     .get = &HostNPScriptObject::GetWatchOnly,
     .set = &HostNPScriptObject::SetWatchOnly},
    {.name = "desktop", .get = &HostNPScriptObject::GetDesktop},
};

// static
const HostNPScriptObject::Member* HostNPScriptObject::FindMember(const std::string& name) {
  // A linear scan over a short table. The std::string on the left makes this a comparison of
  // characters, not of pointers.
  for (const Member& member : kMembers) {
    if (name == member.name) return &member;
  }
  return nullptr;
}

// Must run on the plug-in thread, because the thread id recorded here is what CheckOnPluginThread
// compares with later. Nothing is started yet: the host's context and the episode are made in
// Init, which can fail.
HostNPScriptObject::HostNPScriptObject(NPP plugin, NPObject* parent,
                                       PluginMessageLoopProxy::Delegate* delegate,
                                       Factories factories)
    : plugin_(plugin),
      parent_(parent),
      np_thread_id_(std::this_thread::get_id()),
      plugin_message_loop_proxy_(base::MakeRefCounted<PluginMessageLoopProxy>(delegate)),
      factories_(std::move(factories)),
      daemon_controller_(DaemonController::Create()) {}

// The order matters. Unregistering first takes the log handler's lock, so once it returns no other
// thread is inside PostLogDebugInfo on this object. The episode is absent when Init failed, hence
// the test before destroying it.
HostNPScriptObject::~HostNPScriptObject() {
  CheckOnPluginThread();
  HostLogHandler::UnregisterLoggingScriptObject(this);
  // What the episode still reports does nothing from here on.
  weak_factory_.InvalidateWeakPtrs();
  // Ends the episode and waits; the local user's windows go with it, on this thread.
  if (owned_episode_) HostEpisode::Destroy(host_context_.get(), std::move(owned_episode_));
  // Tasks still on their way to this thread do nothing when they come back.
  plugin_message_loop_proxy_->Detach();
  // Kept until now because destroying the episode above still needs the context.
  host_context_.reset();
}

// On failure, whether the factory gave no context or its Start returned false, the context is
// dropped and no episode exists; the destructor copes with that state.
bool HostNPScriptObject::Init() {
  VLOG(2) << "Init";
  CheckOnPluginThread();
  host_context_ = factories_.context(plugin_message_loop_proxy_);
  if (!host_context_ || !host_context_->Start()) {
    host_context_.reset();
    return false;
  }
  // Made once here, on the plug-in thread, so that PostLogDebugInfo can copy it on any thread
  // without going to the factory.
  weak_this_ = weak_factory_.GetWeakPtr();
  // |owned_episode_| keeps the episode for the destructor; |episode_|, filled in by Create, is
  // what tasks for the network thread are bound to.
  owned_episode_ = HostEpisode::Create(host_context_.get(), factories_, weak_this_, &episode_);
  return true;
}

// ---- Calls from the plug-in's class ---------------------------------------------------

bool HostNPScriptObject::HasMethod(const std::string& method_name) {
  // The counterpart of HasProperty: "connect" is true here and false there, "state" the other way
  // round, and an unknown name is false in both.
  VLOG(2) << "HasMethod " << method_name;
  CheckOnPluginThread();
  const Member* member = FindMember(method_name);
  return member && member->is_method();
}

// The object is not callable as a function itself, so each such call ends in an exception.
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
  const Member* member = FindMember(method_name);
  // Naming a property here is refused just like an unknown name, which also guarantees that
  // |invoke| is set below.
  if (!member || !member->is_method()) {
    SetException("Invoke: unknown method " + method_name);
    return false;
  }
  return (this->*member->invoke)(args, arg_count, result);
}

bool HostNPScriptObject::HasProperty(const std::string& property_name) {
  VLOG(2) << "HasProperty " << property_name;
  CheckOnPluginThread();
  const Member* member = FindMember(property_name);
  return member && !member->is_method();
}

// Tries the kinds in a fixed order: getter, then page function, then state constant. "desktop"
// stops at its getter; "CONNECTED" has neither a getter nor a function, so it falls through to the
// number HostEpisode::kConnected.
bool HostNPScriptObject::GetProperty(const std::string& property_name, NPVariant* result) {
  VLOG(2) << "GetProperty " << property_name;
  CheckOnPluginThread();
  if (!result) {
    SetException("GetProperty: NULL result");
    return false;
  }
  const Member* member = FindMember(property_name);
  if (!member || member->is_method()) {
    SetException("GetProperty: unsupported property " + property_name);
    return false;
  }
  if (member->get) return (this->*member->get)(result);
  if (member->function) {
    const ScopedRefNPObject& function = this->*member->function;
    // A function that was never set reads as null: a page can test it, and no browser
    // has to cope with an object variant that holds no object.
    if (!function) {
      result->type = NPVariantType_Null;
      result->value.objectValue = nullptr;
      return true;
    }
    // The result variant owns a reference, which the browser releases.
    ObjectToNPVariant(NPN_RetainObject(function.get()), result);
    return true;
  }
  Int32ToNPVariant(member->state_value, result);
  return true;
}

// Two kinds of name can be written: those with a setter of their own, and those that hold a page
// function. A read-only, method or unknown name returns false without raising an exception, while
// a writable name given the wrong type raises one.
bool HostNPScriptObject::SetProperty(const std::string& property_name, const NPVariant* value) {
  VLOG(2) << "SetProperty " << property_name;
  CheckOnPluginThread();
  const Member* member = FindMember(property_name);
  if (member && member->set) {
    if (value && (this->*member->set)(*value)) return true;
    SetException("SetProperty: unexpected type for property " + property_name);
    return false;
  }
  // Otherwise only the page's functions are writable.
  if (!member || !member->function) return false;
  // Null and undefined are not objects, so they are refused too: a page can replace a function it
  // has set but cannot clear it this way.
  if (!value || value->type != NPVariantType_Object) {
    SetException("SetProperty: unexpected type for property " + property_name);
    return false;
  }
  // Stored before |after_set| runs, since OnNatPolicyFunctionSet may call the new function
  // straight away.
  this->*member->function = value->value.objectValue;
  if (member->after_set) (this->*member->after_set)();
  return true;
}

bool HostNPScriptObject::RemoveProperty(const std::string& property_name) {
  VLOG(2) << "RemoveProperty " << property_name;
  CheckOnPluginThread();
  return false;
}

// Lists methods as well as properties, from "accessCode" to "stopDaemon", replacing whatever
// |values| held.
bool HostNPScriptObject::Enumerate(std::vector<std::string>* values) {
  VLOG(2) << "Enumerate";
  CheckOnPluginThread();
  values->clear();
  for (const Member& member : kMembers) {
    if (member.enumerated) values->push_back(member.name);
  }
  return true;
}

// ---- Properties -----------------------------------------------------------------------

bool HostNPScriptObject::GetState(NPVariant* result) {
  // The state of the last report handled on this thread; the network thread may already be further
  // on.
  Int32ToNPVariant(state_, result);
  return true;
}

bool HostNPScriptObject::GetAccessCode(NPVariant* result) {
  return StringToNPVariant(access_code_, result);
}

bool HostNPScriptObject::GetAccessCodeLifetime(NPVariant* result) {
  // Whole seconds: a lifetime of 90.5 seconds reads as 90.
  Int32ToNPVariant(static_cast<int32_t>(access_code_lifetime_.InSeconds()), result);
  return true;
}

bool HostNPScriptObject::GetClient(NPVariant* result) {
  return StringToNPVariant(client_username_, result);
}

bool HostNPScriptObject::GetDaemonState(NPVariant* result) {
  // Asked of the controller at each read, unlike the episode's state, which is kept here.
  Int32ToNPVariant(daemon_controller_->GetState(), result);
  return true;
}

bool HostNPScriptObject::GetErrorReason(NPVariant* result) {
  return StringToNPVariant(HostEpisode::FailureName(failure_), result);
}

bool HostNPScriptObject::GetEndReason(NPVariant* result) {
  return StringToNPVariant(HostEpisode::EndingName(ending_), result);
}

bool HostNPScriptObject::GetWatchOnly(NPVariant* result) {
  BoolToNPVariant(watch_only_, result);
  return true;
}

bool HostNPScriptObject::GetDesktop(NPVariant* result) {
  // Tests whether an answer is held, not whether it is empty, so the factory function is asked at
  // most once even if it returns an empty string. Without such a function the property reads as an
  // empty string.
  if (!desktop_kind_) {
    desktop_kind_ = factories_.desktop_kind ? factories_.desktop_kind() : std::string();
  }
  return StringToNPVariant(*desktop_kind_, result);
}

bool HostNPScriptObject::SetWatchOnly(const NPVariant& value) {
  // No conversion is made: the number 1 is refused, and SetProperty then raises the exception.
  if (value.type != NPVariantType_Bool) return false;
  // Kept here as well as posted, so a page that reads the property right after setting it sees the
  // new value before the network thread has acted on it.
  watch_only_ = value.value.boolValue;
  host_context_->network_message_loop()->PostTask(
      "duvazedi::HostNPScriptObject::SetWatchOnly",
      base::BindOnce(&HostEpisode::SetWatchOnly, episode_, watch_only_));
  return true;
}

// The policy can arrive before the page has set its function. If none has arrived yet, nothing is
// called, so the page is not told a value that was never reported. Otherwise the page's function
// runs before its assignment returns.
void HostNPScriptObject::OnNatPolicyFunctionSet() {
  // Told at once what it missed.
  if (nat_policy_received_) UpdateWebappNatPolicy(nat_traversal_enabled_);
}

// Until a page sets this function the object receives no log lines. Setting it also takes the
// lines over from any object registered earlier.
void HostNPScriptObject::OnLogDebugInfoSet() { HostLogHandler::RegisterLoggingScriptObject(this); }

// ---- Script methods ---------------------------------------------------------------------

bool HostNPScriptObject::Connect(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  LOG(INFO) << "Connecting...";
  if (arg_count != 2) {
    SetException("connect: bad number of arguments");
    return false;
  }
  // |state_| changes only when a report arrives, so it still reads disconnected just after a
  // connect was posted; |connect_pending_| closes that gap and makes a second call fail. After an
  // error the page has to wait for a report of kDisconnected before connecting again.
  if (state_ != HostEpisode::kDisconnected || connect_pending_) {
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
  // The arguments are bound by value, so the task does not depend on these locals, which are gone
  // by the time it runs.
  host_context_->network_message_loop()->PostTask(
      "duvazedi::HostNPScriptObject::Connect",
      base::BindOnce(&HostEpisode::Connect, episode_, uid, auth_token, auth_service));
  // Cleared by the next report, whatever state that carries.
  connect_pending_ = true;
  // Success here means that the request was posted. How it turns out reaches the page through
  // onStateChanged.
  VoidToNPVariant(result);
  return true;
}

// Accepted in any state. |state_| is left alone here and follows when the episode reports.
bool HostNPScriptObject::Disconnect(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 0) {
    SetException("disconnect: bad number of arguments");
    return false;
  }
  host_context_->network_message_loop()->PostTask(
      "duvazedi::HostNPScriptObject::Disconnect",
      base::BindOnce(&HostEpisode::Disconnect, episode_));
  VoidToNPVariant(result);
  return true;
}

// The page's function is called for each string while the task is being built, on this thread,
// because script cannot be called from the network thread. Only the finished strings travel with
// the task.
bool HostNPScriptObject::Localize(const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  if (arg_count != 1) {
    SetException("localize: bad number of arguments");
    return false;
  }
  if (args[0].type != NPVariantType_Object) {
    SetException("localize: unexpected type for argument 1");
    return false;
  }
  // Taken by the next connect's host.
  host_context_->network_message_loop()->PostTask(
      "duvazedi::HostNPScriptObject::Localize",
      base::BindOnce(&HostEpisode::SetUiStrings, episode_,
                     LocalizeStrings(args[0].value.objectValue)));
  VoidToNPVariant(result);
  return true;
}

// A false from the controller is returned to the page as the call's result; exceptions are kept
// for wrong arguments. StartDaemon and StopDaemon work the same way.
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

// Runs on the calling thread and returns the controller's answer directly, with no task posted.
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

// ---- What the episode reports -----------------------------------------------------------

void HostNPScriptObject::OnEpisodeStateChanged(const HostEpisode::Report& report) {
  // Every member is updated before the page's function is called, so a page that reads "state",
  // "client" or "errorReason" from inside onStateChanged sees the report it is being told about.
  CheckOnPluginThread();
  connect_pending_ = false;
  state_ = report.state;
  // Other reports leave the code and its lifetime as they were, so both can still be read after a
  // client has connected. The client, failure and ending below are replaced by each report.
  if (report.state == HostEpisode::kReceivedAccessCode) {
    access_code_ = report.access_code;
    access_code_lifetime_ = report.access_code_lifetime;
  }
  client_username_ = report.client;
  failure_ = report.failure;
  ending_ = report.ending;
  if (!on_state_changed_func_) return;
  VLOG(2) << "Calling state changed " << report.state;
  // An integer variant owns no memory, so it needs no release after the call.
  NPVariant state_var;
  Int32ToNPVariant(report.state, &state_var);
  if (!InvokeAndIgnoreResult(on_state_changed_func_.get(), &state_var, 1)) {
    LOG(ERROR) << "OnStateChanged failed";
  }
}

void HostNPScriptObject::OnNatPolicyChanged(bool nat_traversal_enabled) {
  CheckOnPluginThread();
  // Remembered even when the page has no function yet; OnNatPolicyFunctionSet delivers it later.
  nat_policy_received_ = true;
  nat_traversal_enabled_ = nat_traversal_enabled;
  UpdateWebappNatPolicy(nat_traversal_enabled);
}

// ---- Calls into script (plug-in thread) -----------------------------------------------

void HostNPScriptObject::UpdateWebappNatPolicy(bool nat_traversal_enabled) {
  if (!on_nat_traversal_policy_changed_func_) return;
  NPVariant policy;
  BoolToNPVariant(nat_traversal_enabled, &policy);
  InvokeAndIgnoreResult(on_nat_traversal_policy_changed_func_.get(), &policy, 1);
}

// Called by the log handler on whichever thread logged, with the handler's lock held, so it must
// not call script directly and only posts. The thread test comes first on purpose:
// |am_currently_logging_| is then read on the plug-in thread alone, where LogDebugInfo writes it,
// and needs no lock.
void HostNPScriptObject::PostLogDebugInfo(const std::string& message) {
  // A line logged on this thread while a line is being handed to script comes from that
  // delivery; forwarding it would recurse.
  if (plugin_message_loop_proxy_->BelongsToCurrentThread() && am_currently_logging_) return;
  plugin_message_loop_proxy_->PostTask(
      "duvazedi::HostNPScriptObject::PostLogDebugInfo",
      base::BindOnce(&HostNPScriptObject::LogDebugInfo, weak_this_, message));
}

void HostNPScriptObject::LogDebugInfo(const std::string& message) {
  CheckOnPluginThread();
  // The function is looked up at delivery, not when the line was posted, so a line goes to the
  // function set at that moment.
  if (!log_debug_info_func_) return;
  am_currently_logging_ = true;
  NPVariant line;
  // The variant holds its own copy of the text, which is released here whether or not the call
  // succeeded. If the text cannot be converted, the line is dropped.
  if (StringToNPVariant(message, &line)) {
    const bool delivered = InvokeAndIgnoreResult(log_debug_info_func_.get(), &line, 1);
    NPN_ReleaseVariantValue(&line);
    // Logged while the guard is up, so this line is not forwarded in turn (a page that
    // keeps failing would otherwise be fed its own failures for ever).
    if (!delivered) LOG(ERROR) << "ERROR - LogDebugInfo failed\n";
  }
  am_currently_logging_ = false;
}

UiStrings HostNPScriptObject::LocalizeStrings(NPObject* localize_func) {
  UiStrings ui_strings;
  for (const LocalizedString& entry : kLocalizedStrings) {
    std::u16string text;
    if (!LocalizeString(localize_func, entry.id, &text)) continue;
    if (entry.field) {
      ui_strings.*entry.field = text;
    } else {
      // Exactly "rtl" selects right-to-left; any other translation, such as "ltr" or "RTL",
      // selects left-to-right.
      ui_strings.direction = text == u"rtl" ? UiStrings::RTL : UiStrings::LTR;
    }
  }
  return ui_strings;
}

// Returns false, leaving |result| untouched, both when the call fails and when the translation is
// empty.
bool HostNPScriptObject::LocalizeString(NPObject* localize_func, const char* id,
                                        std::u16string* result) {
  NPVariant arg;
  arg.type = NPVariantType_String;
  // Borrows the table's literal for the length of the call, so this argument must not be released.
  // The length excludes the terminator: "PRODUCT_NAME" gives 12.
  arg.value.stringValue.UTF8Characters = id;
  arg.value.stringValue.UTF8Length = static_cast<uint32_t>(strlen(id));
  NPVariant np_result;
  VoidToNPVariant(&np_result);
  if (!NPN_InvokeDefault(plugin_, localize_func, &arg, 1, &np_result)) {
    LOG(ERROR) << "Localization failed for " << id;
    return false;
  }
  // Copied out before the release on the next line, which gives up the characters the variant
  // points to.
  const std::string translation = StringFromNPVariant(np_result);
  NPN_ReleaseVariantValue(&np_result);
  if (translation.empty()) {
    LOG(ERROR) << "Missing translation for " << id;
    return false;
  }
  *result = base::UTF8ToUTF16(translation);
  return true;
}

// The arguments stay the caller's to release; the result is released here, and only after a
// successful call.
bool HostNPScriptObject::InvokeAndIgnoreResult(NPObject* func, const NPVariant* args,
                                               uint32_t arg_count) {
  NPVariant np_result;
  VoidToNPVariant(&np_result);
  const bool is_good = NPN_InvokeDefault(plugin_, func, args, arg_count, &np_result);
  if (is_good) NPN_ReleaseVariantValue(&np_result);
  return is_good;
}

// Raised on |parent_|, the object script sees, rather than on this one. The log line that follows
// can itself be forwarded to the page's logDebugInfo.
void HostNPScriptObject::SetException(const std::string& exception_string) {
  CheckOnPluginThread();
  NPN_SetException(parent_, exception_string.c_str());
  LOG(INFO) << exception_string;
}

// Compares with the thread the constructor ran on. Members such as |state_| have no lock and rely
// on this rule.
void HostNPScriptObject::CheckOnPluginThread() const {
  if (std::this_thread::get_id() != np_thread_id_) {
    logging::LogMessage(__FILE__, __LINE__, "base::PlatformThread::CurrentId() == np_thread_id_")
        .stream();
  }
}

// static
void HostNPScriptObject::ParseAuthTokenWithService(const std::string& auth_service_with_token,
                                                   std::string* auth_token,
                                                   std::string* auth_service) {
  // Splits at the first colon, so a token may contain colons itself: "svc:a:b" gives service "svc"
  // and token "a:b", while "abc" is all token and takes the default service. "svc:" gives an empty
  // token, which Connect refuses.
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
