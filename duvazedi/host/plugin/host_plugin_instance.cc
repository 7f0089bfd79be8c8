/*
 * Connects the browser's object calls to a HostNPScriptObject and runs functions on the plug-in
 * thread. The browser calls through g_np_class; each function there unwraps the record, turns the
 * identifier into a name where one is needed and passes the call on. HostPluginInstance creates
 * that object on first request and keeps a reference to it. Delayed calls wait in timers_, guarded
 * by timers_lock_, until the browser's timer fires or the instance is destroyed.
 */
#include "duvazedi/host/plugin/host_plugin_instance.h"

#include <vector>

#include "base/logging.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/np_utils.h"

namespace duvazedi {
namespace {

// The record the browser sees: the object's two standard members, then the script
// object it wraps (owned; null once invalidated).
struct ScriptableNPObject : public NPObject {
  HostNPScriptObject* scriptable_object;
};

// Gives null both for a null record and for an invalidated one, so callers need a single test.
HostNPScriptObject* ScriptObjectFrom(NPObject* object) {
  return object ? static_cast<ScriptableNPObject*>(object)->scriptable_object : nullptr;
}

// Runs |call| with the wrapped object and the member's name; false when the object was
// invalidated or the identifier is not a name (an index).
template <typename Call>
bool WithNamedMember(NPObject* obj, NPIdentifier identifier, Call call) {
  HostNPScriptObject* scriptable = ScriptObjectFrom(obj);
  if (!scriptable) return false;
  const std::string name = StringFromNPIdentifier(identifier);
  if (name.empty()) return false;
  return call(scriptable, name);
}

NPObject* Allocate(NPP npp, NPClass* aClass) {
  VLOG(2) << "static Allocate";
  // The browser's allocator returns raw memory and no constructor runs, so every field has to be
  // set by hand.
  auto* object = static_cast<ScriptableNPObject*>(NPN_MemAlloc(sizeof(ScriptableNPObject)));
  if (!object) return nullptr;
  object->_class = aClass;
  object->referenceCount = 1;
  // pdata must already hold the instance, which is why the object is created on request and not in
  // the instance's constructor.
  auto* instance = static_cast<HostPluginInstance*>(npp->pdata);
  object->scriptable_object = new HostNPScriptObject(npp, object, instance, instance->factories());
  // After a failed Init both the script object and the record are freed here, and the caller gets
  // null.
  if (!object->scriptable_object->Init()) {
    delete object->scriptable_object;
    NPN_MemFree(object);
    return nullptr;
  }
  return object;
}

void Deallocate(NPObject* npobj) {
  VLOG(2) << "static Deallocate";
  if (!npobj) return;
  auto* object = static_cast<ScriptableNPObject*>(npobj);
  // After Invalidate this pointer is null and the delete does nothing, so the script object is
  // destroyed only once.
  delete object->scriptable_object;
  object->scriptable_object = nullptr;
  NPN_MemFree(object);
}

void Invalidate(NPObject* npobj) {
  if (!npobj) return;
  auto* object = static_cast<ScriptableNPObject*>(npobj);
  // Only the wrapped object goes. The record stays until Deallocate because references to it may
  // remain; calls through them find null and return false.
  delete object->scriptable_object;
  object->scriptable_object = nullptr;
}

bool HasMethod(NPObject* obj, NPIdentifier method_name) {
  VLOG(2) << "static HasMethod";
  return WithNamedMember(obj, method_name, [](HostNPScriptObject* o, const std::string& name) {
    return o->HasMethod(name);
  });
}

bool InvokeDefault(NPObject* obj, const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  VLOG(2) << "static InvokeDefault";
  HostNPScriptObject* scriptable = ScriptObjectFrom(obj);
  if (!scriptable) return false;
  return scriptable->InvokeDefault(args, arg_count, result);
}

bool Invoke(NPObject* obj, NPIdentifier method_name, const NPVariant* args, uint32_t arg_count,
            NPVariant* result) {
  VLOG(2) << "static Invoke";
  return WithNamedMember(obj, method_name, [&](HostNPScriptObject* o, const std::string& name) {
    return o->Invoke(name, args, arg_count, result);
  });
}

bool HasProperty(NPObject* obj, NPIdentifier property_name) {
  VLOG(2) << "static HasProperty";
  return WithNamedMember(obj, property_name, [](HostNPScriptObject* o, const std::string& name) {
    return o->HasProperty(name);
  });
}

bool GetProperty(NPObject* obj, NPIdentifier property_name, NPVariant* result) {
  VLOG(2) << "static GetProperty";
  return WithNamedMember(obj, property_name, [&](HostNPScriptObject* o, const std::string& name) {
    return o->GetProperty(name, result);
  });
}

bool SetProperty(NPObject* obj, NPIdentifier property_name, const NPVariant* value) {
  VLOG(2) << "static SetProperty";
  return WithNamedMember(obj, property_name, [&](HostNPScriptObject* o, const std::string& name) {
    return o->SetProperty(name, value);
  });
}

bool RemoveProperty(NPObject* obj, NPIdentifier property_name) {
  VLOG(2) << "static RemoveProperty";
  return WithNamedMember(obj, property_name, [](HostNPScriptObject* o, const std::string& name) {
    return o->RemoveProperty(name);
  });
}

bool Enumerate(NPObject* obj, NPIdentifier** value, uint32_t* count) {
  VLOG(2) << "static Enumerate";
  HostNPScriptObject* scriptable = ScriptObjectFrom(obj);
  if (!scriptable) return false;
  // The names become identifiers in an array from the browser's allocator, since the browser frees
  // it. If the script object refuses, neither output is written.
  std::vector<std::string> values;
  bool is_good = scriptable->Enumerate(&values);
  if (is_good) {
    *count = static_cast<uint32_t>(values.size());
    *value = static_cast<NPIdentifier*>(NPN_MemAlloc(sizeof(NPIdentifier) * *count));
    if (!*value) {
      *count = 0;
      return false;
    }
    for (uint32_t i = 0; i < *count; ++i) {
      (*value)[i] = NPN_GetStringIdentifier(values[i].c_str());
    }
  }
  return is_good;
}

// The fields are filled by position, so their order must match NPClass. The final null is the
// construct entry: script cannot use the object with "new".
NPClass g_np_class = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    &Allocate,
    &Deallocate,
    &Invalidate,
    &HasMethod,
    &Invoke,
    &InvokeDefault,
    &HasProperty,
    &GetProperty,
    &SetProperty,
    &RemoveProperty,
    &Enumerate,
    nullptr,
};

}  // namespace

HostPluginInstance::HostPluginInstance(NPP instance, uint16_t mode,
                                       HostNPScriptObject::Factories factories)
    : instance_(instance), factories_(std::move(factories)) {}

HostPluginInstance::~HostPluginInstance() {
  // Must come before the pending calls are made, since those rely on the script object being gone.
  // If script still holds a reference, the record outlives this one.
  if (scriptable_object_) NPN_ReleaseObject(scriptable_object_);
  // The browser drops the timers still pending with the instance, but each call taken
  // is made once: those are made now, early. Their proxy is detached by now (its script
  // object is gone), so they only free what they carry.
  std::map<uint32_t, std::pair<void (*)(void*), void*>> pending;
  {
    base::AutoLock lock(timers_lock_);
    // Swapped out so that the calls run without the lock, which is not recursive. They run in
    // order of timer id, not of due time.
    pending.swap(timers_);
  }
  for (const auto& [timer_id, call] : pending) call.first(call.second);
}

// static
NPClass* HostPluginInstance::GetNPClass() { return &g_np_class; }

NPObject* HostPluginInstance::GetScriptableObject() {
  // Created on the first request and reused afterwards; while the result is null, each request
  // tries again. The returned pointer carries no reference for the caller.
  if (!scriptable_object_) scriptable_object_ = NPN_CreateObject(instance_, &g_np_class);
  return scriptable_object_;
}

bool HostPluginInstance::RunOnPluginThread(base::TimeDelta delay, void (*function)(void*),
                                           void* data) {
  // Without a delay the browser takes the function and data directly, so no entry in timers_ is
  // needed.
  if (delay.is_zero()) {
    NPN_PluginThreadAsyncCall(instance_, function, data);
    return true;
  }
  // Held across scheduling and recording. Otherwise, when called from another thread, the timer
  // could fire before its id is in the map and fail the check in the springboard.
  base::AutoLock lock(timers_lock_);
  // Whole milliseconds only, rounded down: 1500 microseconds become 1, and 999 become 0. The timer
  // does not repeat, so each entry is used once.
  const uint32_t timer_id =
      NPN_ScheduleTimer(instance_, static_cast<uint32_t>(delay.InMicroseconds() / 1000), false,
                        &HostPluginInstance::NPDelayedTaskSpringboard);
  timers_[timer_id] = std::make_pair(function, data);
  return true;
}

// static
void HostPluginInstance::NPDelayedTaskSpringboard(NPP npp, uint32_t timer_id) {
  // The browser passes back only the timer id, so the function and its data are looked up in the
  // instance.
  auto* self = static_cast<HostPluginInstance*>(npp->pdata);
  void (*function)(void*);
  void* data;
  {
    base::AutoLock lock(self->timers_lock_);
    auto it = self->timers_.find(timer_id);
    CHECK(it != self->timers_.end());
    function = it->second.first;
    data = it->second.second;
    // Removed before the call, so the destructor cannot make it a second time.
    self->timers_.erase(it);
  }
  // Called outside the lock, so the function may itself schedule another delayed call. The
  // instance is not used afterwards.
  function(data);
}

}  // namespace duvazedi
