/*
 * Plays the browser's side of NPAPI: the constructor fills a table of plain functions for the
 * plug-in module to call. Identifiers are interned for the whole process and objects live by
 * reference count. Asynchronous calls and timers become GLib sources on the plug-in thread's
 * context, so the module's functions run there whichever thread asked. The browser's mutex guards
 * the exception text, the call queue and the timer map, and is released before a queued call or
 * timer function runs. The browser must outlive the module that uses its table.
 */
#include "tools/plugin_container/np_browser.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>

namespace duvazedi {

// The table's functions get no pointer to the browser, so those that need its state find it here.
// It is set from constructor to destructor and used without a null test, so a module may call them
// only in between.
NpBrowser* NpBrowser::current_ = nullptr;

namespace {

// Interned identifiers: a string identifier is a pointer to its entry in |strings|, an
// integer identifier a pointer to its entry in |integers|. Entries never move or go.
struct IdentifierEntry {
  // Tells which of the two fields below counts; the other holds a filler.
  bool is_string;
  std::string name;
  int32_t value;
};

// The mutex guards the two maps. An entry is not written again once it is in, so code holding an
// identifier reads it without the lock.
struct IdentifierTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<IdentifierEntry>> strings;
  std::unordered_map<int32_t, std::unique_ptr<IdentifierEntry>> integers;
};

// Created on first use and not deleted, so identifiers stay valid while the process shuts down.
IdentifierTable& Identifiers() {
  static IdentifierTable* table = new IdentifierTable;
  return *table;
}

IdentifierEntry* Entry(NPIdentifier identifier) {
  return static_cast<IdentifierEntry*>(identifier);
}

}  // namespace

// Belongs to its GSource, which deletes it through FreeTimer. The browser's timers_ map and
// |source| are plain pointers that own nothing, so a timer must leave the map before its source
// goes.
struct NpBrowser::Timer {
  NpBrowser* browser;
  uint32_t id;
  NPP instance;
  NPN_TimerFunction function;
  bool repeat;
  GSource* source;
};

// The table's functions. Each is a plain function; the browser is the one of the process.
struct NpBrowserCalls {
  // malloc(0) may return null, which a caller would take for lack of memory, so a size of 0 asks
  // for one byte.
  static void* MemAlloc(uint32_t size) { return malloc(size ? size : 1); }
  static void MemFree(void* ptr) { free(ptr); }

  static NPIdentifier GetStringIdentifier(const NPUTF8* name) {
    if (!name) return nullptr;
    IdentifierTable& table = Identifiers();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unique_ptr<IdentifierEntry>& entry = table.strings[name];
    // The lookup above inserts an empty pointer for a new name. A known name returns its earlier
    // entry, so equal names can be compared by address.
    if (!entry) entry.reset(new IdentifierEntry{true, name, 0});
    return entry.get();
  }
  static void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    for (int32_t i = 0; i < count; ++i) ids[i] = GetStringIdentifier(names[i]);
  }
  static NPIdentifier GetIntIdentifier(int32_t value) {
    IdentifierTable& table = Identifiers();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unique_ptr<IdentifierEntry>& entry = table.integers[value];
    if (!entry) entry.reset(new IdentifierEntry{false, std::string(), value});
    return entry.get();
  }
  static bool IdentifierIsString(NPIdentifier identifier) {
    return identifier && Entry(identifier)->is_string;
  }
  static NPUTF8* UTF8FromIdentifier(NPIdentifier identifier) {
    if (!IdentifierIsString(identifier)) return nullptr;
    return NpBrowser::CopyString(Entry(identifier)->name);
  }
  // Gives 0 for a null or string identifier too, so 0 alone does not prove an integer one.
  static int32_t IntFromIdentifier(NPIdentifier identifier) {
    return identifier && !Entry(identifier)->is_string ? Entry(identifier)->value : 0;
  }

  static NPObject* CreateObject(NPP npp, NPClass* np_class) {
    if (!np_class) return nullptr;
    // The class's own hook can allocate something larger than a bare NPObject. The class pointer
    // and count are set afterwards, replacing whatever the hook put there; the single reference is
    // the caller's.
    NPObject* object = np_class->allocate ? np_class->allocate(npp, np_class)
                                          : static_cast<NPObject*>(MemAlloc(sizeof(NPObject)));
    if (!object) return nullptr;
    object->_class = np_class;
    object->referenceCount = 1;
    return object;
  }
  static NPObject* RetainObject(NPObject* object) {
    if (object) __atomic_add_fetch(&object->referenceCount, 1, __ATOMIC_ACQ_REL);
    return object;
  }
  static void ReleaseObject(NPObject* object) {
    if (!object) return;
    // Of several threads releasing at once, only the one that brings the count to 0 goes on to
    // free. From 2, the first release sees 1 and returns, the second sees 0.
    if (__atomic_sub_fetch(&object->referenceCount, 1, __ATOMIC_ACQ_REL) != 0) return;
    if (object->_class && object->_class->deallocate) {
      object->_class->deallocate(object);
    } else {
      MemFree(object);
    }
  }

  // As in the calls below that forward to an object's class, a null object or an absent hook gives
  // false, the same answer as a hook that fails.
  static bool Invoke(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* args,
                     uint32_t count, NPVariant* result) {
    return object && object->_class->invoke &&
           object->_class->invoke(object, name, args, count, result);
  }
  static bool InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                            NPVariant* result) {
    return object && object->_class->invokeDefault &&
           object->_class->invokeDefault(object, args, count, result);
  }
  static bool Evaluate(NPP, NPObject*, NPString*, NPVariant*) { return false; }
  static bool GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result) {
    return object && object->_class->getProperty &&
           object->_class->getProperty(object, name, result);
  }
  static bool SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value) {
    return object && object->_class->setProperty &&
           object->_class->setProperty(object, name, value);
  }
  static bool RemoveProperty(NPP npp, NPObject* object, NPIdentifier name) {
    return object && object->_class->removeProperty && object->_class->removeProperty(object, name);
  }
  static bool HasProperty(NPP npp, NPObject* object, NPIdentifier name) {
    return object && object->_class->hasProperty && object->_class->hasProperty(object, name);
  }
  static bool HasMethod(NPP npp, NPObject* object, NPIdentifier name) {
    return object && object->_class->hasMethod && object->_class->hasMethod(object, name);
  }
  static bool Enumerate(NPP npp, NPObject* object, NPIdentifier** ids, uint32_t* count) {
    *ids = nullptr;
    *count = 0;
    // The version is tested first: a class built to an older struct has no |enumerate| member, and
    // reading it would run past its end.
    return object && object->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM &&
           object->_class->enumerate && object->_class->enumerate(object, ids, count);
  }
  static bool Construct(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }
  static void ReleaseVariantValue(NPVariant* variant) { NpBrowser::ReleaseVariant(variant); }
  // Keeps one message for the whole browser, whatever the object; a later one replaces it until
  // TakeException collects it.
  static void SetException(NPObject* object, const NPUTF8* message) {
    NpBrowser* browser = NpBrowser::current_;
    std::lock_guard<std::mutex> lock(browser->mutex_);
    browser->exception_ = message ? message : "";
  }
  static NPError GetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

  // Asynchronous calls wait in the browser's own queue, under its lock, so the hand-over
  // from the calling thread is one every tool can follow; one idle source on the plug-in
  // thread's context runs them in the order they came.
  static void PluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunction function, void* data) {
    NpBrowser* browser = NpBrowser::current_;
    std::lock_guard<std::mutex> lock(browser->mutex_);
    browser->async_calls_.push_back({function, data});
    // A source already attached will find this call in the queue, so there is at most one at a
    // time.
    if (browser->async_source_attached_) return;
    browser->async_source_attached_ = true;
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busy ordinary sources could hold the calls
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &RunAsyncCalls, browser, nullptr);
    g_source_attach(source, browser->plugin_context_);
    g_source_unref(source);
  }
  // Runs the calls queued so far; those they queue in turn wait for the next round, so
  // the rest of the plug-in thread's sources get their turn in between.
  static gboolean RunAsyncCalls(gpointer data) {
    auto* browser = static_cast<NpBrowser*>(data);
    std::vector<NpBrowser::AsyncCall> calls;
    {
      std::lock_guard<std::mutex> lock(browser->mutex_);
      // Takes the whole batch so the calls run without the lock; one that queues another call
      // would otherwise deadlock. If A queues B, this round runs A and the next runs B.
      calls.swap(browser->async_calls_);
    }
    for (const NpBrowser::AsyncCall& call : calls) call.function(call.data);
    std::lock_guard<std::mutex> lock(browser->mutex_);
    // The queue test and the flag change share one lock. Were it dropped between them, a call
    // queued there would see the flag still set, attach no source and be stranded.
    if (!browser->async_calls_.empty()) return G_SOURCE_CONTINUE;
    browser->async_source_attached_ = false;
    return G_SOURCE_REMOVE;
  }

  static gboolean RunTimer(gpointer data) {
    auto* timer = static_cast<NpBrowser::Timer*>(data);
    NpBrowser* browser = timer->browser;
    uint32_t id;
    NPP instance;
    NPN_TimerFunction function;
    bool repeat;
    {
      // Read under the lock it was recorded under: the timer may come from any thread.
      std::lock_guard<std::mutex> lock(browser->mutex_);
      id = timer->id;
      instance = timer->instance;
      function = timer->function;
      repeat = timer->repeat;
      // A one-shot timer leaves the map before its function runs, so unscheduling its own id from
      // there does nothing, and the map keeps no pointer to a timer GLib is about to free.
      if (!repeat) browser->timers_.erase(id);
    }
    // Called from copies with the lock released, as the function may itself schedule or unschedule
    // timers.
    function(instance, id);
    return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void FreeTimer(gpointer data) { delete static_cast<NpBrowser::Timer*>(data); }
  static uint32_t ScheduleTimer(NPP instance, uint32_t interval, NPBool repeat,
                                NPN_TimerFunction function) {
    NpBrowser* browser = NpBrowser::current_;
    auto* timer = new NpBrowser::Timer{browser, 0, instance, function, repeat != 0, nullptr};
    GSource* source = g_timeout_source_new(interval);
    timer->source = source;
    // From here the source owns |timer| and FreeTimer deletes it.
    g_source_set_callback(source, &RunTimer, timer, &FreeTimer);
    {
      // Attached under the lock, so the timer cannot fire before its id is recorded.
      std::lock_guard<std::mutex> lock(browser->mutex_);
      timer->id = browser->next_timer_id_++;
      // When the counter comes round to 0 it moves on to 1, so 0 is not handed out after a wrap.
      if (browser->next_timer_id_ == 0) browser->next_timer_id_ = 1;
      browser->timers_[timer->id] = timer;
      g_source_attach(source, browser->plugin_context_);
    }
    const uint32_t id = timer->id;
    g_source_unref(source);
    return id;
  }
  static void UnscheduleTimer(NPP instance, uint32_t timer_id) {
    NpBrowser* browser = NpBrowser::current_;
    GSource* source = nullptr;
    {
      std::lock_guard<std::mutex> lock(browser->mutex_);
      auto it = browser->timers_.find(timer_id);
      // An id that was cancelled, or whose one-shot timer has fired, is ignored.
      if (it == browser->timers_.end()) return;
      // This extra reference keeps the source valid after the lock is released, even if the
      // context drops its own.
      source = g_source_ref(it->second->source);
      browser->timers_.erase(it);
    }
    g_source_destroy(source);
    g_source_unref(source);
  }
};

NpBrowser::NpBrowser(GMainContext* plugin_context) : plugin_context_(plugin_context) {
  current_ = this;
  functions_.size = sizeof(functions_);
  // Major version in the high byte, minor in the low one: 1 and 2 would give 258.
  functions_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  functions_.memalloc = &NpBrowserCalls::MemAlloc;
  functions_.memfree = &NpBrowserCalls::MemFree;
  functions_.getvalue = &NpBrowserCalls::GetValue;
  functions_.getstringidentifier = &NpBrowserCalls::GetStringIdentifier;
  functions_.getstringidentifiers = &NpBrowserCalls::GetStringIdentifiers;
  functions_.getintidentifier = &NpBrowserCalls::GetIntIdentifier;
  functions_.identifierisstring = &NpBrowserCalls::IdentifierIsString;
  functions_.utf8fromidentifier = &NpBrowserCalls::UTF8FromIdentifier;
  functions_.intfromidentifier = &NpBrowserCalls::IntFromIdentifier;
  functions_.createobject = &NpBrowserCalls::CreateObject;
  functions_.retainobject = &NpBrowserCalls::RetainObject;
  functions_.releaseobject = &NpBrowserCalls::ReleaseObject;
  functions_.invoke = &NpBrowserCalls::Invoke;
  functions_.invokeDefault = &NpBrowserCalls::InvokeDefault;
  functions_.evaluate = &NpBrowserCalls::Evaluate;
  functions_.getproperty = &NpBrowserCalls::GetProperty;
  functions_.setproperty = &NpBrowserCalls::SetProperty;
  functions_.removeproperty = &NpBrowserCalls::RemoveProperty;
  functions_.hasproperty = &NpBrowserCalls::HasProperty;
  functions_.hasmethod = &NpBrowserCalls::HasMethod;
  functions_.releasevariantvalue = &NpBrowserCalls::ReleaseVariantValue;
  functions_.setexception = &NpBrowserCalls::SetException;
  functions_.enumerate = &NpBrowserCalls::Enumerate;
  functions_.pluginthreadasynccall = &NpBrowserCalls::PluginThreadAsyncCall;
  functions_.construct = &NpBrowserCalls::Construct;
  functions_.scheduletimer = &NpBrowserCalls::ScheduleTimer;
  functions_.unscheduletimer = &NpBrowserCalls::UnscheduleTimer;
}

NpBrowser::~NpBrowser() { current_ = nullptr; }

// The swap empties the stored text, so a message is handed out once; an empty result means none is
// waiting.
std::string NpBrowser::TakeException() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  text.swap(exception_);
  return text;
}

// Called when an instance is destroyed, so that no timer later fires with its NPP. Timers of other
// instances stay.
void NpBrowser::CancelTimers(NPP instance) {
  std::vector<GSource*> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second->instance == instance) {
        sources.push_back(g_source_ref(it->second->source));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroying a source can delete its Timer, so this waits until the map no longer points to it.
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

// static
NPIdentifier NpBrowser::Identifier(const std::string& name) {
  // The name passes as a C string, so it ends at the first NUL character.
  return NpBrowserCalls::GetStringIdentifier(name.c_str());
}

// static
std::string NpBrowser::IdentifierName(NPIdentifier identifier) {
  return NpBrowserCalls::IdentifierIsString(identifier) ? Entry(identifier)->name : std::string();
}

// static
void NpBrowser::ReleaseVariant(NPVariant* variant) {
  if (variant->type == NPVariantType_String) {
    // Strings must come from malloc, as those from MemAlloc and CopyString do.
    free(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
  } else if (variant->type == NPVariantType_Object) {
    NpBrowserCalls::ReleaseObject(variant->value.objectValue);
  }
  // Left void, so releasing the same variant again does nothing.
  variant->type = NPVariantType_Void;
  variant->value.objectValue = nullptr;
}

// static
NPObject* NpBrowser::Retain(NPObject* object) { return NpBrowserCalls::RetainObject(object); }

// static
void NpBrowser::Release(NPObject* object) { NpBrowserCalls::ReleaseObject(object); }

// static
char* NpBrowser::CopyString(const std::string& text) {
  // The extra byte is for the terminating NUL. The receiver owns the copy and frees it with free
  // or the table's memfree.
  auto* chars = static_cast<char*>(malloc(text.size() + 1));
  memcpy(chars, text.c_str(), text.size() + 1);
  return chars;
}

}  // namespace duvazedi
