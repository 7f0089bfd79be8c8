/*
 * Answers a plug-in's browser calls inside a test process. The constructor fills a function table
 * with static functions, and since these get no context they reach the live instance through
 * current_, so the table is usable only between construction and destruction. Memory, objects and
 * variants build on each other: a string variant or a default-allocated object is a counted block,
 * and releasing it lowers the count again. Script functions are objects of a private class that
 * InvokeDefault and ReleaseObject recognise by its address. Identifiers, exceptions and timer
 * records share one mutex, while the counters are atomic.
 */
#include "duvazedi/host/plugin/testing/fake_browser.h"

#include <stdlib.h>
#include <string.h>

#include "base/logging.h"
#include "base/message_loop.h"

namespace duvazedi {

// What an NPIdentifier points to. A string identifier leaves value at 0 and an integer one leaves
// name empty, so is_string tells which of the two counts.
struct FakeBrowser::Identifier {
  bool is_string;
  std::string name;
  int32_t value = 0;
};

// A script function: the object's standard members, then what it runs.
struct FakeBrowser::FunctionObject : public NPObject {
  Function function;
};

FakeBrowser* FakeBrowser::current_ = nullptr;

namespace {

// Blocks carry their size in front, so MemFree can count them.
struct BlockHeader {
  uint64_t size;
};

// Its objects are told apart by their class; the browser itself runs them.
NPClass g_function_class = {.structVersion = NP_CLASS_STRUCT_VERSION};

}  // namespace

// Captures the calling thread's loop as the place where asynchronous calls and timers will run, so
// that loop must already exist here.
FakeBrowser::FakeBrowser() : plugin_thread_(base::MessageLoopProxy::current()) {
  CHECK(!current_);
  CHECK(plugin_thread_);
  current_ = this;
  functions_.size = sizeof(functions_);
  functions_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  functions_.memalloc = &MemAlloc;
  functions_.memfree = &MemFree;
  functions_.getstringidentifier = &GetStringIdentifier;
  functions_.getintidentifier = &GetIntIdentifier;
  functions_.identifierisstring = &IdentifierIsString;
  functions_.utf8fromidentifier = &UTF8FromIdentifier;
  functions_.intfromidentifier = &IntFromIdentifier;
  functions_.createobject = &CreateObject;
  functions_.retainobject = &RetainObject;
  functions_.releaseobject = &ReleaseObject;
  functions_.invokeDefault = &InvokeDefault;
  functions_.releasevariantvalue = &ReleaseVariantValue;
  functions_.setexception = &SetException;
  functions_.pluginthreadasynccall = &PluginThreadAsyncCall;
  functions_.scheduletimer = &ScheduleTimer;
  functions_.unscheduletimer = &UnscheduleTimer;
}

// Drains the loop while current_ is still set, because queued plug-in code may call the table, and
// several of its functions dereference current_ unchecked.
FakeBrowser::~FakeBrowser() {
  if (base::MessageLoop* loop = base::MessageLoop::current()) loop->RunUntilIdle();
  current_ = nullptr;
}

NPIdentifier FakeBrowser::Id(const std::string& name) { return GetStringIdentifier(name.c_str()); }

NPIdentifier FakeBrowser::IntId(int32_t value) { return GetIntIdentifier(value); }

NPObject* FakeBrowser::NewFunction(Function function) {
  // Made with new because the std::function member needs construction, so it does not show in
  // live_allocations(). ReleaseObject has the matching delete.
  auto* object = new FunctionObject;
  object->_class = &g_function_class;
  object->referenceCount = 1;
  object->function = std::move(function);
  return object;
}

NPObject* FakeBrowser::NewRecordingFunction(std::vector<std::string>* calls) {
  // The lambda keeps the bare pointer, so the vector must outlive the function object. A call with
  // the string a and the integer 5 appends "s:a,i:5"; a call without arguments appends an empty
  // string.
  return NewFunction([calls](const std::vector<std::string>& args, NPVariant* result) {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : ",") + arg;
    calls->push_back(line);
    result->type = NPVariantType_Void;
    return true;
  });
}

std::vector<std::string> FakeBrowser::TakeExceptions() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // Swapping empties the stored list under the lock, so an exception raised meanwhile lands either
  // in this result or in the next one.
  out.swap(exceptions_);
  return out;
}

std::vector<uint32_t> FakeBrowser::timer_intervals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_intervals_;
}

// static
NPVariant FakeBrowser::StringVariant(const std::string& text) {
  NPVariant variant;
  variant.type = NPVariantType_String;
  // The extra byte holds the terminator, which the length leaves out: "abc" takes 4 bytes and has
  // length 3. The block comes from MemAlloc because ReleaseVariantValue returns it through
  // MemFree.
  auto* chars = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  memcpy(chars, text.c_str(), text.size() + 1);
  variant.value.stringValue.UTF8Characters = chars;
  variant.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return variant;
}

// static
NPVariant FakeBrowser::IntVariant(int32_t value) {
  NPVariant variant;
  variant.type = NPVariantType_Int32;
  variant.value.intValue = value;
  return variant;
}

// static
NPVariant FakeBrowser::ObjectVariant(NPObject* object) {
  NPVariant variant;
  variant.type = NPVariantType_Object;
  // The variant takes a reference of its own, which ReleaseVariantValue drops; the caller's
  // reference is unaffected.
  variant.value.objectValue = RetainObject(object);
  return variant;
}

// static
std::string FakeBrowser::Describe(const NPVariant& variant) {
  // The prefix keeps types apart: the string 5 reads "s:5", the integer "i:5". Doubles get the six
  // decimals of std::to_string, so 1.5 reads "d:1.500000".
  switch (variant.type) {
    case NPVariantType_Void:
      return "void";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return variant.value.boolValue ? "b:true" : "b:false";
    case NPVariantType_Int32:
      return "i:" + std::to_string(variant.value.intValue);
    case NPVariantType_Double:
      return "d:" + std::to_string(variant.value.doubleValue);
    case NPVariantType_String:
      return "s:" + std::string(variant.value.stringValue.UTF8Characters,
                                variant.value.stringValue.UTF8Length);
    case NPVariantType_Object:
      return "o";
  }
  return "?";
}

// static
void* FakeBrowser::MemAlloc(uint32_t size) {
  auto* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  header->size = size;
  // The variant helpers are static and may run with no browser alive; such blocks are simply not
  // counted.
  if (current_) ++current_->live_allocations_;
  // The caller gets the address just past the header, so the block must go back through MemFree,
  // which steps back over it, and not straight to free.
  return header + 1;
}

// static
void FakeBrowser::MemFree(void* ptr) {
  if (!ptr) return;
  if (current_) --current_->live_allocations_;
  free(static_cast<BlockHeader*>(ptr) - 1);
}

// static
NPIdentifier FakeBrowser::GetStringIdentifier(const NPUTF8* name) {
  std::lock_guard<std::mutex> lock(current_->mutex_);
  // A new name first gets an empty entry, filled in below. Later lookups return the same pointer,
  // so identifiers can be compared by address and last as long as the browser.
  std::unique_ptr<Identifier>& id = current_->string_ids_[name];
  if (!id) id.reset(new Identifier{true, name});
  return id.get();
}

// static
NPIdentifier FakeBrowser::GetIntIdentifier(int32_t value) {
  std::lock_guard<std::mutex> lock(current_->mutex_);
  // Integers have their own map, so 5 and the string "5" are different identifiers.
  std::unique_ptr<Identifier>& id = current_->int_ids_[value];
  if (!id) id.reset(new Identifier{false, std::string(), value});
  return id.get();
}

// static
bool FakeBrowser::IdentifierIsString(NPIdentifier identifier) {
  return static_cast<Identifier*>(identifier)->is_string;
}

// static
NPUTF8* FakeBrowser::UTF8FromIdentifier(NPIdentifier identifier) {
  auto* id = static_cast<Identifier*>(identifier);
  // An integer identifier has no text. For a string, the caller receives a counted copy and has to
  // free it with the table's memfree.
  if (!id->is_string) return nullptr;
  auto* chars = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(id->name.size() + 1)));
  memcpy(chars, id->name.c_str(), id->name.size() + 1);
  return chars;
}

// static
int32_t FakeBrowser::IntFromIdentifier(NPIdentifier identifier) {
  return static_cast<Identifier*>(identifier)->value;
}

// static
NPObject* FakeBrowser::CreateObject(NPP npp, NPClass* np_class) {
  NPObject* object;
  // A class may allocate a larger object of its own. The class pointer and the first reference are
  // set below, whichever way the memory was obtained.
  if (np_class->allocate) {
    object = np_class->allocate(npp, np_class);
    if (!object) return nullptr;
  } else {
    object = static_cast<NPObject*>(MemAlloc(sizeof(NPObject)));
  }
  object->_class = np_class;
  object->referenceCount = 1;
  return object;
}

// static
NPObject* FakeBrowser::RetainObject(NPObject* object) {
  if (object) ++object->referenceCount;
  return object;
}

// static
void FakeBrowser::ReleaseObject(NPObject* object) {
  if (!object) return;
  CHECK(object->referenceCount > 0);
  if (--object->referenceCount > 0) return;
  // Objects go back the way they were made: script functions by delete, which also destroys their
  // captured state, others through their class or MemFree. A class with its own allocate but no
  // deallocate must therefore take its memory from the table's memalloc.
  if (object->_class == &g_function_class) {
    delete static_cast<FunctionObject*>(object);
  } else if (object->_class->deallocate) {
    object->_class->deallocate(object);
  } else {
    MemFree(object);
  }
}

// static
bool FakeBrowser::InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                                NPVariant* result) {
  if (object->_class == &g_function_class) {
    std::vector<std::string> described;
    for (uint32_t i = 0; i < count; ++i) described.push_back(Describe(args[i]));
    // Set before the call, so a function that leaves the result alone answers void.
    result->type = NPVariantType_Void;
    return static_cast<FunctionObject*>(object)->function(described, result);
  }
  if (!object->_class->invokeDefault) return false;
  return object->_class->invokeDefault(object, args, count, result);
}

// static
void FakeBrowser::ReleaseVariantValue(NPVariant* variant) {
  if (variant->type == NPVariantType_String) {
    MemFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
  } else if (variant->type == NPVariantType_Object) {
    ReleaseObject(variant->value.objectValue);
  }
  // Marks the variant empty, so releasing it a second time frees nothing.
  variant->type = NPVariantType_Void;
}

// static
void FakeBrowser::SetException(NPObject* object, const NPUTF8* message) {
  std::lock_guard<std::mutex> lock(current_->mutex_);
  // The text is copied into a string, so the message need only last for this call.
  current_->exceptions_.push_back(message);
}

// static
void FakeBrowser::PluginThreadAsyncCall(NPP npp, void (*function)(void*), void* data) {
  // Counted when requested, not when run, so a test can see a call that is still queued.
  ++current_->async_calls_;
  current_->plugin_thread_->PostTask("duvazedi::FakeBrowser::PluginThreadAsyncCall",
                                     [function, data] { function(data); });
}

// static
uint32_t FakeBrowser::ScheduleTimer(NPP npp, uint32_t interval, NPBool repeat,
                                    void (*function)(NPP, uint32_t)) {
  uint32_t timer_id;
  {
    // The lock covers only the bookkeeping and is dropped before the task is posted. Ids count up
    // from 1.
    std::lock_guard<std::mutex> lock(current_->mutex_);
    timer_id = current_->next_timer_id_++;
    current_->timer_intervals_.push_back(interval);
  }
  current_->plugin_thread_->PostDelayedTask(
      "duvazedi::FakeBrowser::ScheduleTimer",
      [npp, timer_id, function] { function(npp, timer_id); }, static_cast<int64_t>(interval));
  return timer_id;
}

// static
void FakeBrowser::UnscheduleTimer(NPP npp, uint32_t timer_id) {}

}  // namespace duvazedi
