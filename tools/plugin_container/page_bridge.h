// Connects the page to the plug-in's scriptable object over a small JSON protocol of our
// own, one message per WebSocket text frame.
//
// Page -> container requests, answered in order:
//   {"id":N, "op":"get"|"set"|"has"|"hasMethod"|"invoke"|"enumerate", "target":T,
//    "name":"...", "value":V, "args":[V...]}
//   -> {"reply":N, "ok":true, "value":V}  or  {"reply":N, "ok":false, "exception":"..."}
// Container -> page calls of page functions the plug-in holds:
//   {"id":M, "op":"call", "function":F, "args":[V...]}
//   <- {"reply":M, "ok":true, "value":V}  or  {"reply":M, "ok":false}
//   {"op":"release", "function":F} when the plug-in lets go of one.
// Values V: null, true/false, numbers (integers in 32 bits become integers), strings,
// {"$void":true}, {"$function":F} (a page function: the plug-in sees an object whose
// default invocation calls the page), {"$object":T} (an object of the plug-in; T 0 is the
// scriptable object itself).
//
// Threads: everything but Receive runs on the plug-in thread. Receive (the web server's
// thread) queues a message and wakes the plug-in thread. A call into the page blocks the
// plug-in thread until the answer comes or kPageCallTimeout passes; requests the page
// makes meanwhile (from inside that function) are served during the wait, as a browser
// runs script that calls back into the plug-in.
#ifndef TOOLS_PLUGIN_CONTAINER_PAGE_BRIDGE_H_
#define TOOLS_PLUGIN_CONTAINER_PAGE_BRIDGE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "duvazedi/host/plugin/npapi/npapi_types.h"

typedef struct _GMainContext GMainContext;
typedef struct _JsonNode JsonNode;

namespace duvazedi {

class PageBridge {
 public:
  static constexpr std::chrono::milliseconds kPageCallTimeout{5000};

  struct Delegate {
    virtual ~Delegate() = default;
    // A page connected: the object it drives (not owned; null if there is none) and the
    // hello message's extra members, as a JSON object text ("{}" for none).
    virtual NPObject* OnPageConnected(std::string* hello_members) = 0;
    // The page went away; page functions are dead from here on.
    virtual void OnPageClosed() = 0;
    // Sends |text| to the page (any thread).
    virtual void SendToPage(const std::string& text) = 0;
    // The plug-in instance, for script calls.
    virtual NPP instance() = 0;
    // The page is about to call the scriptable object's method |name| with |args|: the
    // container adds what the page must never hold (the account's token, to "connect").
    virtual void CompleteCall(const std::string& name, std::vector<NPVariant>* args) {}
  };

  PageBridge(GMainContext* plugin_context, Delegate* delegate);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge();

  // Web server thread: queue page events.
  void ReceiveConnected();
  void Receive(const std::string& text);
  void ReceiveClosed();

  // Plug-in thread: the default invocation of a page function.
  bool CallPage(int64_t function_id, const NPVariant* args, uint32_t arg_count, NPVariant* result);
  // Plug-in thread: the plug-in let go of a page function.
  void ReleasePageFunction(int64_t function_id);

 private:
  struct Event {
    enum Kind { kConnected, kMessage, kClosed } kind;
    std::string text;
  };

  void Enqueue(Event event);
  static int DrainOnPluginThread(void* data);
  void Drain();
  void Handle(const Event& event);
  void HandleRequest(JsonNode* request);
  std::string Reply(int64_t id, bool ok, const std::string& value_or_exception);

  bool FromJson(JsonNode* node, NPVariant* variant);
  std::string ToJson(const NPVariant& variant);
  NPObject* ObjectFor(int64_t target);
  NPObject* FunctionFor(int64_t function_id);

  GMainContext* const plugin_context_;
  Delegate* const delegate_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> events_;
  bool drain_scheduled_ = false;

  // Plug-in thread only.
  NPObject* root_ = nullptr;  // the scriptable object (not owned)
  bool page_connected_ = false;
  uint64_t page_generation_ = 0;                 // a page function is valid only for its page
  std::map<int64_t, NPObject*> page_functions_;  // proxies alive, not owned
  std::map<int64_t, NPObject*> plugin_objects_;  // handed to the page, one reference each
  int64_t next_object_id_ = 1;
  int64_t next_call_id_ = 1;
  std::map<int64_t, std::string> replies_;  // answers to calls being waited for
  int call_depth_ = 0;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_PAGE_BRIDGE_H_
