#include "tools/plugin_container/page_bridge.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tools/plugin_container/np_browser.h"

namespace duvazedi {
namespace {

struct ParserDeleter {
  void operator()(JsonParser* parser) const { g_object_unref(parser); }
};
using ScopedParser = std::unique_ptr<JsonParser, ParserDeleter>;

struct NodeDeleter {
  void operator()(JsonNode* node) const { json_node_unref(node); }
};
using ScopedNode = std::unique_ptr<JsonNode, NodeDeleter>;

std::string NodeToString(JsonNode* node) {
  gchar* text = json_to_string(node, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

std::string Quote(const std::string& text) {
  ScopedNode node(json_node_init_string(json_node_alloc(), text.c_str()));
  return NodeToString(node.get());
}

std::string Number(double value) {
  ScopedNode node(json_node_init_double(json_node_alloc(), value));
  return NodeToString(node.get());
}

// A page function as the plug-in sees it.
struct PageFunctionObject : public NPObject {
  // Null once the bridge is destroyed; a proxy that lives on then fails its calls and reports no
  // release.
  PageBridge* bridge;
  int64_t id;
};

// Runs at a proxy's last release. page_functions_ holds no reference, so the entry must be removed
// before the memory goes, or FunctionFor would hand out a dangling pointer.
void DeallocatePageFunction(NPObject* object) {
  auto* function = static_cast<PageFunctionObject*>(object);
  if (function->bridge) function->bridge->ReleasePageFunction(function->id);
  delete function;
}

bool InvokeDefaultPageFunction(NPObject* object, const NPVariant* args, uint32_t count,
                               NPVariant* result) {
  auto* function = static_cast<PageFunctionObject*>(object);
  return function->bridge && function->bridge->CallPage(function->id, args, count, result);
}

// Entries not set here stay null: a page function can be called but has no properties or named
// methods. The table's address is also the mark by which IsPageFunction knows a proxy, which
// ToJson needs before its cast.
NPClass g_page_function_class = {
    .structVersion = NP_CLASS_STRUCT_VERSION,
    .deallocate = &DeallocatePageFunction,
    .invokeDefault = &InvokeDefaultPageFunction,
};

bool IsPageFunction(NPObject* object) { return object->_class == &g_page_function_class; }

// Null when the member is missing or not a string. The text belongs to the parsed tree and is
// valid only as long as the parser.
const char* MemberString(JsonObject* object, const char* name) {
  JsonNode* node = json_object_get_member(object, name);
  if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
    return nullptr;
  }
  return json_node_get_string(node);
}

// Leaves *value alone when it returns false, which HandleRequest uses for its default target. A
// number written 3.0 is parsed as a double and not accepted.
bool MemberInt(JsonObject* object, const char* name, int64_t* value) {
  JsonNode* node = json_object_get_member(object, name);
  if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) {
    return false;
  }
  *value = json_node_get_int(node);
  return true;
}

}  // namespace

PageBridge::PageBridge(GMainContext* plugin_context, Delegate* delegate)
    : plugin_context_(plugin_context), delegate_(delegate) {}

PageBridge::~PageBridge() {
  // The plug-in's objects go first: their deallocation may release page functions, which then
  // still reach ReleasePageFunction, so the delegate must outlive the bridge.
  for (auto& [id, object] : plugin_objects_) NpBrowser::Release(object);
  // Proxies the plug-in still holds outlive the bridge only if the module leaks them; they
  // then fail every call.
  for (auto& [id, object] : page_functions_)
    static_cast<PageFunctionObject*>(object)->bridge = nullptr;
}

void PageBridge::ReceiveConnected() { Enqueue({Event::kConnected, std::string()}); }

void PageBridge::Receive(const std::string& text) { Enqueue({Event::kMessage, text}); }

void PageBridge::ReceiveClosed() { Enqueue({Event::kClosed, std::string()}); }

void PageBridge::Enqueue(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  // Wakes a call into the page that waits on the plug-in thread, or has the events
  // handled there in their turn.
  wake_.notify_all();
  // One source serves all queued events: three messages that arrive before Drain runs schedule it
  // once. The web server's thread has its own default context, so GLib attaches a source here
  // instead of running Drain at once with mutex_ held.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_main_context_invoke(plugin_context_, &PageBridge::DrainOnPluginThread, this);
  }
}

// static
int PageBridge::DrainOnPluginThread(void* data) {
  static_cast<PageBridge*>(data)->Drain();
  return G_SOURCE_REMOVE;
}

void PageBridge::Drain() {
  while (true) {
    Event event;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The flag is cleared under the same lock that finds the queue empty. Otherwise an event
      // pushed between the two steps would see the flag still set, schedule nothing and stay
      // unhandled.
      if (events_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    // Called without the lock, since a request can lead into CallPage, which takes mutex_ itself.
    Handle(event);
  }
}

void PageBridge::Handle(const Event& event) {
  switch (event.kind) {
    case Event::kConnected: {
      ++page_generation_;
      page_connected_ = true;
      std::string members = "{}";
      root_ = delegate_->OnPageConnected(&members);
      // The members go after "op", inside the same object.
      std::string hello = "{\"op\":\"hello\"";
      // Strips the outer braces: {"name":"x"} has 12 characters, substr(1, 10) leaves "name":"x",
      // and the page gets {"op":"hello","name":"x"}. A bare {} adds nothing, not even the comma.
      if (members.size() > 2) hello += "," + members.substr(1, members.size() - 2);
      delegate_->SendToPage(hello + "}");
      return;
    }
    case Event::kClosed:
      // Cleared before the releases below, so that page functions let go by a dying object send
      // nothing to a page that is gone.
      page_connected_ = false;
      for (auto& [id, object] : plugin_objects_) NpBrowser::Release(object);
      plugin_objects_.clear();
      root_ = nullptr;
      // Told last: if the delegate destroys the instance in response, the bridge has no reference
      // to its objects left to release.
      delegate_->OnPageClosed();
      return;
    case Event::kMessage:
      break;
  }
  if (!page_connected_) return;
  ScopedParser parser(json_parser_new());
  if (!json_parser_load_from_data(parser.get(), event.text.c_str(), -1, nullptr)) return;
  JsonNode* root = json_parser_get_root(parser.get());
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return;
  JsonObject* message = json_node_get_object(root);
  int64_t reply_to;
  if (MemberInt(message, "reply", &reply_to)) {
    // CallPage makes the entry before it sends and erases it when it stops waiting, so an answer
    // that comes after the timeout finds none and is dropped.
    auto it = replies_.find(reply_to);
    if (it != replies_.end()) it->second = event.text;  // someone waits for it
    return;
  }
  HandleRequest(root);
}

void PageBridge::HandleRequest(JsonNode* request) {
  JsonObject* message = json_node_get_object(request);
  int64_t id = 0;
  if (!MemberInt(message, "id", &id)) return;
  const char* op = MemberString(message, "op");
  if (!op) {
    delegate_->SendToPage(Reply(id, false, "request without an operation"));
    return;
  }
  int64_t target = 0;
  MemberInt(message, "target", &target);
  NPObject* object = ObjectFor(target);
  if (!object) {
    delegate_->SendToPage(Reply(id, false, "no such object"));
    return;
  }
  const char* name = MemberString(message, "name");
  const std::string op_name = op;
  const NPIdentifier identifier = name ? NpBrowser::Identifier(name) : nullptr;
  NPClass* np_class = object->_class;
  NPP npp = delegate_->instance();
  NPNetscapeFuncs* npn = NpBrowser::Get()->functions();
  NpBrowser::Get()->TakeException();

  auto failed = [&](const std::string& fallback) {
    std::string exception = NpBrowser::Get()->TakeException();
    delegate_->SendToPage(Reply(id, false, exception.empty() ? fallback : exception));
  };

  if (op_name == "enumerate") {
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    if (!npn->enumerate(npp, object, &ids, &count)) return failed("");
    std::string names = "[";
    for (uint32_t i = 0; i < count; ++i) {
      names += (i ? "," : "") + Quote(NpBrowser::IdentifierName(ids[i]));
    }
    free(ids);
    delegate_->SendToPage(Reply(id, true, names + "]"));
    return;
  }
  if (!identifier) return failed("a name is needed");
  if (op_name == "has" || op_name == "hasMethod") {
    const bool has = op_name == "has" ? npn->hasproperty(npp, object, identifier)
                                      : npn->hasmethod(npp, object, identifier);
    delegate_->SendToPage(Reply(id, true, has ? "true" : "false"));
    return;
  }
  if (op_name == "get") {
    NPVariant result;
    result.type = NPVariantType_Void;
    if (!npn->getproperty(npp, object, identifier, &result)) return failed("");
    const std::string value = ToJson(result);
    NpBrowser::ReleaseVariant(&result);
    delegate_->SendToPage(Reply(id, true, value));
    return;
  }
  if (op_name == "set") {
    NPVariant value;
    if (!FromJson(json_object_get_member(message, "value"), &value)) {
      return failed("unsupported value");
    }
    const bool ok = npn->setproperty(npp, object, identifier, &value);
    NpBrowser::ReleaseVariant(&value);
    if (!ok) return failed("");
    delegate_->SendToPage(Reply(id, true, "{\"$void\":true}"));
    return;
  }
  if (op_name == "invoke") {
    std::vector<NPVariant> args;
    JsonNode* args_node = json_object_get_member(message, "args");
    bool args_ok = true;
    if (args_node && JSON_NODE_HOLDS_ARRAY(args_node)) {
      JsonArray* array = json_node_get_array(args_node);
      for (guint i = 0; i < json_array_get_length(array); ++i) {
        NPVariant arg;
        if (!FromJson(json_array_get_element(array, i), &arg)) {
          args_ok = false;
          break;
        }
        args.push_back(arg);
      }
    }
    bool ok = false;
    NPVariant result;
    result.type = NPVariantType_Void;
    if (args_ok && target == 0) delegate_->CompleteCall(name, &args);
    if (args_ok) {
      ok = np_class->invoke && npn->invoke(npp, object, identifier, args.data(),
                                           static_cast<uint32_t>(args.size()), &result);
    }
    for (NPVariant& arg : args) NpBrowser::ReleaseVariant(&arg);
    if (!args_ok) return failed("unsupported value");
    if (!ok) return failed("");
    const std::string value = ToJson(result);
    NpBrowser::ReleaseVariant(&result);
    delegate_->SendToPage(Reply(id, true, value));
    return;
  }
  failed("unknown operation " + op_name);
}

// On success the text must already be JSON; on failure it is plain text and gets quoted. Reply(7,
// true, "3") gives {"reply":7,"ok":true,"value":3}, and Reply(7, false, "no") gives
// {"reply":7,"ok":false,"exception":"no"}.
std::string PageBridge::Reply(int64_t id, bool ok, const std::string& value_or_exception) {
  std::string text = "{\"reply\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false");
  if (ok) return text + ",\"value\":" + value_or_exception + "}";
  return text + ",\"exception\":" + Quote(value_or_exception) + "}";
}

bool PageBridge::CallPage(int64_t function_id, const NPVariant* args, uint32_t arg_count,
                          NPVariant* result) {
  if (!page_connected_) return false;
  const int64_t call_id = next_call_id_++;
  std::string text = "{\"id\":" + std::to_string(call_id) +
                     ",\"op\":\"call\",\"function\":" + std::to_string(function_id) + ",\"args\":[";
  for (uint32_t i = 0; i < arg_count; ++i) text += (i ? "," : "") + ToJson(args[i]);
  text += "]}";
  // An empty string marks the call as waiting. It cannot be mistaken for an answer, since Handle
  // stores only text it has parsed as an object.
  replies_[call_id] = std::string();
  ++call_depth_;
  delegate_->SendToPage(text);

  // Fixed once for the whole call, so requests served during the wait do not move it. It is tested
  // only when the queue is empty.
  const auto deadline = std::chrono::steady_clock::now() + kPageCallTimeout;
  std::string answer;
  while (true) {
    // Checked before each wait because calls nest. If call 4 serves a request that makes call 5,
    // the answer to 4 may arrive while 5 waits; it is stored under 4 and found here once 5 has
    // returned.
    if (!replies_[call_id].empty()) {
      answer = replies_[call_id];
      break;
    }
    Event event;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (events_.empty()) {
        // A timeout counts only if the queue is still empty, as an event may arrive just when time
        // runs out. Other wake-ups, spurious ones included, go round to the checks again.
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && events_.empty()) break;
        continue;
      }
      // A page that comes or goes is dealt with once the plug-in's call has returned: the
      // instance must not go away under it. The call fails.
      if (events_.front().kind != Event::kMessage) break;
      event = std::move(events_.front());
      events_.pop_front();
    }
    Handle(event);
  }
  // From here a late answer is ignored. A connect or close that ended the wait is still at the
  // front of the queue, where an outer CallPage without its answer stops at it too.
  replies_.erase(call_id);
  if (--call_depth_ == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!events_.empty() && !drain_scheduled_) {
      drain_scheduled_ = true;
      g_main_context_invoke(plugin_context_, &PageBridge::DrainOnPluginThread, this);
    }
  }
  if (answer.empty()) return false;

  ScopedParser parser(json_parser_new());
  if (!json_parser_load_from_data(parser.get(), answer.c_str(), -1, nullptr)) return false;
  // The root is known to be an object: Handle checked that before it stored the text.
  JsonObject* message = json_node_get_object(json_parser_get_root(parser.get()));
  if (!json_object_get_boolean_member_with_default(message, "ok", FALSE)) return false;
  JsonNode* value = json_object_get_member(message, "value");
  if (!value) {
    result->type = NPVariantType_Void;
    return true;
  }
  return FromJson(value, result);
}

void PageBridge::ReleasePageFunction(int64_t function_id) {
  page_functions_.erase(function_id);
  if (page_connected_) {
    delegate_->SendToPage("{\"op\":\"release\",\"function\":" + std::to_string(function_id) + "}");
  }
}

// On true the variant owns its string or object reference, and the caller must release it. On
// false it is void and holds nothing. A null node, meaning a missing member, becomes void, while a
// JSON null becomes Null.
bool PageBridge::FromJson(JsonNode* node, NPVariant* variant) {
  variant->type = NPVariantType_Void;
  variant->value.objectValue = nullptr;
  if (!node || JSON_NODE_HOLDS_NULL(node)) {
    if (node) variant->type = NPVariantType_Null;
    return true;
  }
  if (JSON_NODE_HOLDS_VALUE(node)) {
    const GType type = json_node_get_value_type(node);
    if (type == G_TYPE_BOOLEAN) {
      variant->type = NPVariantType_Bool;
      variant->value.boolValue = json_node_get_boolean(node);
    } else if (type == G_TYPE_INT64) {
      const int64_t value = json_node_get_int(node);
      // 2147483647 stays an Int32, while 2147483648 becomes a Double; beyond 2^53 that conversion
      // may round.
      if (value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max()) {
        variant->type = NPVariantType_Int32;
        variant->value.intValue = static_cast<int32_t>(value);
      } else {
        variant->type = NPVariantType_Double;
        variant->value.doubleValue = static_cast<double>(value);
      }
    } else if (type == G_TYPE_DOUBLE) {
      variant->type = NPVariantType_Double;
      variant->value.doubleValue = json_node_get_double(node);
    } else if (type == G_TYPE_STRING) {
      const std::string text = json_node_get_string(node);
      variant->type = NPVariantType_String;
      variant->value.stringValue.UTF8Characters = NpBrowser::CopyString(text);
      variant->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
    } else {
      return false;
    }
    return true;
  }
  if (!JSON_NODE_HOLDS_OBJECT(node)) return false;
  JsonObject* object = json_node_get_object(node);
  int64_t id;
  if (MemberInt(object, "$function", &id)) {
    // FunctionFor's result already carries the reference the variant needs, whereas ObjectFor's
    // below is borrowed and has to be retained.
    NPObject* function = FunctionFor(id);
    variant->type = NPVariantType_Object;
    variant->value.objectValue = function;
    return true;
  }
  if (MemberInt(object, "$object", &id)) {
    NPObject* target = ObjectFor(id);
    if (!target) return false;
    variant->type = NPVariantType_Object;
    variant->value.objectValue = NpBrowser::Retain(target);
    return true;
  }
  return json_object_has_member(object, "$void");
}

std::string PageBridge::ToJson(const NPVariant& variant) {
  switch (variant.type) {
    case NPVariantType_Void:
      return "{\"$void\":true}";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return variant.value.boolValue ? "true" : "false";
    case NPVariantType_Int32:
      return std::to_string(variant.value.intValue);
    case NPVariantType_Double:
      // JSON has no form for infinity or NaN, so the page gets null for them.
      return std::isfinite(variant.value.doubleValue) ? Number(variant.value.doubleValue) : "null";
    case NPVariantType_String:
      return Quote(std::string(
          variant.value.stringValue.UTF8Characters ? variant.value.stringValue.UTF8Characters : "",
          variant.value.stringValue.UTF8Length));
    case NPVariantType_Object: {
      NPObject* object = variant.value.objectValue;
      if (!object) return "null";
      if (IsPageFunction(object)) {
        return "{\"$function\":" + std::to_string(static_cast<PageFunctionObject*>(object)->id) +
               "}";
      }
      // The root is 0 and has no table entry. Others are looked up by address, so an object sent
      // twice keeps its number and takes one reference: two new objects get 1 and 2, and the
      // first, sent again, is still 1.
      if (object == root_) return "{\"$object\":0}";
      for (auto& [id, known] : plugin_objects_) {
        if (known == object) return "{\"$object\":" + std::to_string(id) + "}";
      }
      // The counter is not reset when a page closes, so a number from an old page never names a
      // newer object.
      const int64_t id = next_object_id_++;
      plugin_objects_[id] = NpBrowser::Retain(object);
      return "{\"$object\":" + std::to_string(id) + "}";
    }
  }
  return "null";
}

// The pointer is borrowed. Null for an unknown number, and for 0 when there is no scriptable
// object.
NPObject* PageBridge::ObjectFor(int64_t target) {
  if (target == 0) return root_;
  auto it = plugin_objects_.find(target);
  return it == plugin_objects_.end() ? nullptr : it->second;
}

// Either way the caller owns one reference: an added one on a living proxy, or the first of a new
// one. While it lives, a function id maps to the same object, so the plug-in can compare pointers.
NPObject* PageBridge::FunctionFor(int64_t function_id) {
  auto it = page_functions_.find(function_id);
  if (it != page_functions_.end()) return NpBrowser::Retain(it->second);
  auto* function = new PageFunctionObject;
  function->_class = &g_page_function_class;
  function->referenceCount = 1;
  function->bridge = this;
  function->id = function_id;
  page_functions_[function_id] = function;
  return function;
}

}  // namespace duvazedi
