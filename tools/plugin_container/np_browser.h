// The browser's side of the plug-in interface, as the container plays it: the function
// table a module gets at NP_Initialize.
//
// - Memory is malloc'd; identifiers are interned for the life of the process (thread-safe).
// - Objects carry their reference count; the last release runs the class's deallocate.
// - Script calls on an object go to its class; SetException records the text for the
//   call in progress (TakeException reads it).
// - NPN_PluginThreadAsyncCall adds an idle source and NPN_ScheduleTimer a timeout source
//   to the plug-in thread's GLib context (the default context: GTK shares it). Both may
//   be called from any thread. Timers of an instance are cancelled when it is destroyed.
//
// One per process, made on the plug-in thread before the module is initialised.
#ifndef TOOLS_PLUGIN_CONTAINER_NP_BROWSER_H_
#define TOOLS_PLUGIN_CONTAINER_NP_BROWSER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duvazedi/host/plugin/npapi/npapi_types.h"

typedef struct _GMainContext GMainContext;

namespace duvazedi {

class NpBrowser {
 public:
  // |plugin_context| is the plug-in thread's GLib context (not owned).
  explicit NpBrowser(GMainContext* plugin_context);
  NpBrowser(const NpBrowser&) = delete;
  NpBrowser& operator=(const NpBrowser&) = delete;
  ~NpBrowser();

  NPNetscapeFuncs* functions() { return &functions_; }

  // The text of the last exception raised since the previous call; empty when none.
  std::string TakeException();
  // Cancels the instance's timers (the module is about to forget them).
  void CancelTimers(NPP instance);

  static NpBrowser* Get() { return current_; }

  // Helpers for the page bridge.
  static NPIdentifier Identifier(const std::string& name);
  static std::string IdentifierName(NPIdentifier identifier);  // "" for an index
  static void ReleaseVariant(NPVariant* variant);
  static NPObject* Retain(NPObject* object);
  static void Release(NPObject* object);
  static char* CopyString(const std::string& text);  // for a string variant the plug-in gets

 private:
  struct Timer;
  struct AsyncCall {
    NPN_AsyncCallFunction function;
    void* data;
  };
  static NpBrowser* current_;

  GMainContext* const plugin_context_;
  NPNetscapeFuncs functions_{};

  std::mutex mutex_;
  std::string exception_;
  std::map<uint32_t, Timer*> timers_;
  uint32_t next_timer_id_ = 1;
  std::vector<AsyncCall> async_calls_;
  bool async_source_attached_ = false;

  friend struct NpBrowserCalls;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_NP_BROWSER_H_
