// A browser for tests of the plug-in, behind a real function table: memory with a count of
// live blocks, interned identifiers, objects with reference counts, script functions the
// test writes, exceptions recorded in order, and the asynchronous call and the timers run
// on the thread that made it (the test's "plug-in thread", which must have a MessageLoop).
//
// One at a time per process (the table's functions take no context). Made and destroyed
// on the test's thread; the asynchronous call and the timer functions may be called from
// any thread. The destructor runs what the plug-in still has queued, so nothing it handed
// over is lost.
#ifndef DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_BROWSER_H_
#define DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_BROWSER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_loop_proxy.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

class FakeBrowser {
 public:
  // What a script function receives: its arguments, read as text ("s:..." string,
  // "i:..." integer, "b:true", "o" object, "null", "void", "d:...").
  using Function = std::function<bool(const std::vector<std::string>& args, NPVariant* result)>;

  FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;
  ~FakeBrowser();

  NPNetscapeFuncs* functions() { return &functions_; }
  NPP npp() { return &npp_; }

  NPIdentifier Id(const std::string& name);
  NPIdentifier IntId(int32_t value);

  // A script function (refcount 1, owned by the caller): |function| runs for each call.
  NPObject* NewFunction(Function function);
  // One that records each call's arguments (joined with ",") in |calls| and answers void.
  NPObject* NewRecordingFunction(std::vector<std::string>* calls);

  // Exceptions raised so far, oldest first; Take clears.
  std::vector<std::string> TakeExceptions();

  int live_allocations() const { return live_allocations_; }
  int async_calls() const { return async_calls_; }
  // Intervals of the timers scheduled so far, in milliseconds.
  std::vector<uint32_t> timer_intervals();

  // A browser-owned string variant (as a page's argument arrives).
  static NPVariant StringVariant(const std::string& text);
  static NPVariant IntVariant(int32_t value);
  static NPVariant ObjectVariant(NPObject* object);
  static std::string Describe(const NPVariant& variant);

 private:
  struct Identifier;
  struct FunctionObject;

  static FakeBrowser* current_;

  static void* MemAlloc(uint32_t size);
  static void MemFree(void* ptr);
  static NPIdentifier GetStringIdentifier(const NPUTF8* name);
  static NPIdentifier GetIntIdentifier(int32_t value);
  static bool IdentifierIsString(NPIdentifier identifier);
  static NPUTF8* UTF8FromIdentifier(NPIdentifier identifier);
  static int32_t IntFromIdentifier(NPIdentifier identifier);
  static NPObject* CreateObject(NPP npp, NPClass* np_class);
  static NPObject* RetainObject(NPObject* object);
  static void ReleaseObject(NPObject* object);
  static bool InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                            NPVariant* result);
  static void ReleaseVariantValue(NPVariant* variant);
  static void SetException(NPObject* object, const NPUTF8* message);
  static void PluginThreadAsyncCall(NPP npp, void (*function)(void*), void* data);
  static uint32_t ScheduleTimer(NPP npp, uint32_t interval, NPBool repeat,
                                void (*function)(NPP, uint32_t));
  static void UnscheduleTimer(NPP npp, uint32_t timer_id);

  NPNetscapeFuncs functions_{};
  NPP_t npp_{};
  scoped_refptr<base::MessageLoopProxy> plugin_thread_;

  std::mutex mutex_;  // identifiers, exceptions, timers
  std::map<std::string, std::unique_ptr<Identifier>> string_ids_;
  std::map<int32_t, std::unique_ptr<Identifier>> int_ids_;
  std::vector<std::string> exceptions_;
  std::vector<uint32_t> timer_intervals_;
  uint32_t next_timer_id_ = 1;

  std::atomic<int> live_allocations_{0};
  std::atomic<int> async_calls_{0};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_BROWSER_H_
