// The container's JSON bridge against what a page can send, with the lifetimes of the
// objects it passes: a scriptable object of the test's own (it makes child objects, keeps
// and calls page functions, stores values in properties) is driven by requests, raw text,
// connects and closes that the input chooses; page functions answer at once, with values
// of the input's choice, or with a request of their own first. Whatever the page sends,
// nothing may crash, and once the page has gone and everything is released every object
// the bridge or the plug-in made must be gone too.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/testing/fuzz_input.h"
#include "tools/plugin_container/np_browser.h"
#include "tools/plugin_container/page_bridge.h"

namespace duvazedi {
namespace {

int g_live_objects = 0;

NPNetscapeFuncs* Npn() { return NpBrowser::Get()->functions(); }

// A copy of |from| that |to| owns (strings copied, objects retained).
void CopyVariant(const NPVariant& from, NPVariant* to) {
  *to = from;
  if (from.type == NPVariantType_String) {
    const uint32_t length = from.value.stringValue.UTF8Length;
    char* copy = static_cast<char*>(Npn()->memalloc(length ? length : 1));
    std::memcpy(copy, from.value.stringValue.UTF8Characters, length);
    to->value.stringValue.UTF8Characters = copy;
  } else if (from.type == NPVariantType_Object) {
    Npn()->retainobject(from.value.objectValue);
  }
}

extern NPClass g_class;

// The plug-in's own objects keep no references to each other (page functions only), so
// that no cycle keeps any alive after the page is gone.
bool IsTestObject(const NPVariant& value) {
  return value.type == NPVariantType_Object && value.value.objectValue->_class == &g_class;
}

struct TestObject : NPObject {
  std::map<std::string, NPVariant> properties;
  std::vector<NPObject*> held;  // page functions (or anything) kept to call later
};

std::string Name(NPIdentifier name) { return NpBrowser::IdentifierName(name); }

NPObject* Allocate(NPP, NPClass*) {
  ++g_live_objects;
  return new TestObject();
}

void Deallocate(NPObject* object) {
  auto* self = static_cast<TestObject*>(object);
  for (auto& [name, value] : self->properties) Npn()->releasevariantvalue(&value);
  for (NPObject* held : self->held) Npn()->releaseobject(held);
  delete self;
  --g_live_objects;
}

bool HasMethod(NPObject*, NPIdentifier name) {
  const std::string n = Name(name);
  return n == "make" || n == "echo" || n == "hold" || n == "drop" || n == "call";
}

bool Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
  auto* self = static_cast<TestObject*>(object);
  const std::string n = Name(name);
  result->type = NPVariantType_Void;
  if (n == "make") {
    result->type = NPVariantType_Object;
    result->value.objectValue = Npn()->createobject(nullptr, &g_class);
  } else if (n == "echo" && count > 0) {
    CopyVariant(args[0], result);
  } else if (n == "hold") {
    for (uint32_t i = 0; i < count; ++i) {
      if (args[i].type == NPVariantType_Object && !IsTestObject(args[i])) {
        self->held.push_back(Npn()->retainobject(args[i].value.objectValue));
      }
    }
  } else if (n == "drop") {
    std::vector<NPObject*> held;
    held.swap(self->held);
    for (NPObject* o : held) Npn()->releaseobject(o);
  } else if (n == "call") {
    // The calls may come back in and drop what is held: call copies.
    std::vector<NPObject*> held = self->held;
    for (NPObject* o : held) Npn()->retainobject(o);
    for (NPObject* o : held) {
      NPVariant answer;
      answer.type = NPVariantType_Void;
      if (Npn()->invokeDefault(nullptr, o, args, count, &answer)) {
        Npn()->releasevariantvalue(&answer);
      }
      Npn()->releaseobject(o);
    }
  } else {
    return false;
  }
  return true;
}

bool HasProperty(NPObject*, NPIdentifier name) { return Name(name).rfind("p", 0) == 0; }

bool GetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
  auto* self = static_cast<TestObject*>(object);
  auto it = self->properties.find(Name(name));
  if (it == self->properties.end()) {
    result->type = NPVariantType_Null;
    return true;
  }
  CopyVariant(it->second, result);
  return true;
}

bool SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
  auto* self = static_cast<TestObject*>(object);
  NPVariant copy;
  if (IsTestObject(*value)) {
    copy.type = NPVariantType_Null;
  } else {
    CopyVariant(*value, &copy);
  }
  auto [it, added] = self->properties.emplace(Name(name), copy);
  if (!added) {
    NPVariant old = it->second;
    it->second = copy;
    Npn()->releasevariantvalue(&old);
  }
  return true;
}

bool RemoveProperty(NPObject* object, NPIdentifier name) {
  auto* self = static_cast<TestObject*>(object);
  auto it = self->properties.find(Name(name));
  if (it == self->properties.end()) return false;
  NPVariant old = it->second;
  self->properties.erase(it);
  Npn()->releasevariantvalue(&old);
  return true;
}

bool Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count) {
  auto* self = static_cast<TestObject*>(object);
  *count = static_cast<uint32_t>(self->properties.size());
  *names = static_cast<NPIdentifier*>(Npn()->memalloc(sizeof(NPIdentifier) * (*count + 1)));
  uint32_t i = 0;
  for (const auto& [n, value] : self->properties) {
    (*names)[i++] = Npn()->getstringidentifier(n.c_str());
  }
  return true;
}

NPClass g_class = {NP_CLASS_STRUCT_VERSION,
                   &Allocate,
                   &Deallocate,
                   nullptr,
                   &HasMethod,
                   &Invoke,
                   nullptr,
                   &HasProperty,
                   &GetProperty,
                   &SetProperty,
                   &RemoveProperty,
                   &Enumerate,
                   nullptr};

const char* const kNames[] = {"make", "echo", "hold", "drop", "call", "p0", "p1", "q"};
const char* const kOps[] = {"get", "set", "has", "hasMethod", "invoke", "enumerate", "bogus"};

std::string Value(base::FuzzInput* in, int depth = 0) {
  switch (in->Byte() % 10) {
    case 0:
      return "null";
    case 1:
      return "true";
    case 2:
      return std::to_string(in->Number());
    case 3:
      return in->Byte() & 1 ? "1e300" : "-2147483649";
    case 4:
      return "\"s" + std::to_string(in->Byte()) + "\"";
    case 5:
      return "{\"$void\":true}";
    case 6:
      return "{\"$function\":" + std::to_string(in->Number()) + "}";
    case 7:
      return "{\"$object\":" + std::to_string(in->Byte() % 6) + "}";
    case 8:
      return depth < 2 ? "[" + Value(in, depth + 1) + "]" : "[]";
    default:
      return "{\"$object\":\"x\"}";
  }
}

std::string Request(base::FuzzInput* in, int64_t id) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"op\":\"" + kOps[in->Byte() % 7] +
                     "\",\"target\":" + std::to_string(in->Byte() % 6) + ",\"name\":\"" +
                     kNames[in->Byte() % 8] + "\"";
  if (in->Byte() & 1) text += ",\"value\":" + Value(in);
  const int args = in->Byte() % 4;
  text += ",\"args\":[";
  for (int i = 0; i < args; ++i) text += (i ? "," : "") + Value(in);
  return text + "]}";
}

class Page : public PageBridge::Delegate {
 public:
  explicit Page(base::FuzzInput* in) : in_(in) {}
  ~Page() override {
    if (root_) Npn()->releaseobject(root_);
  }

  void set_bridge(PageBridge* bridge) { bridge_ = bridge; }

  NPObject* OnPageConnected(std::string* hello_members) override {
    if (!root_) root_ = Npn()->createobject(nullptr, &g_class);
    return root_;
  }
  void OnPageClosed() override {}
  NPP instance() override { return nullptr; }

  // A page function runs: it may call back first, then answers (or fails).
  void SendToPage(const std::string& text) override {
    const size_t call = text.find("\"op\":\"call\"");
    if (call == std::string::npos || text.compare(0, 6, "{\"id\":") != 0) return;
    const std::string id = text.substr(6, text.find(',') - 6);
    if (in_->Byte() & 1) bridge_->Receive(Request(in_, 1000 + ++requests_));
    const uint8_t answer = in_->Byte();
    bridge_->Receive("{\"reply\":" + id + ",\"ok\":" + (answer & 1 ? "true" : "false") +
                     (answer & 2 ? ",\"value\":" + Value(in_) : "") + "}");
  }

 private:
  base::FuzzInput* const in_;
  PageBridge* bridge_ = nullptr;
  NPObject* root_ = nullptr;
  int requests_ = 0;
};

GMainContext* Context() {
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    new NpBrowser(c);  // one per process, as in the container
    return c;
  }();
  return context;
}

void RunPending(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace
}  // namespace duvazedi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace duvazedi;
  GMainContext* context = Context();
  const int live_before = g_live_objects;
  base::FuzzInput in(data, size);
  {
    Page page(&in);
    PageBridge bridge(context, &page);
    page.set_bridge(&bridge);
    bridge.ReceiveConnected();
    RunPending(context);
    int64_t id = 0;
    while (!in.empty()) {
      switch (in.Byte() % 8) {
        case 0:
          bridge.ReceiveConnected();
          break;
        case 1:
          bridge.ReceiveClosed();
          break;
        case 2:
          bridge.Receive(in.Bytes(in.Byte()));
          break;
        default:
          bridge.Receive(Request(&in, ++id));
          break;
      }
      RunPending(context);
    }
    bridge.ReceiveClosed();
    RunPending(context);
  }
  RunPending(context);
  if (g_live_objects != live_before) {
    std::fprintf(stderr, "%d objects outlived the page and the bridge\n",
                 g_live_objects - live_before);
    std::abort();
  }
  return 0;
}
