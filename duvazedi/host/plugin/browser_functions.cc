/*
 * Forwards each NPN_ call, arguments and result unchanged, to the matching entry of the function
 * table the browser supplied. The table's address sits in one atomic pointer, stored with release
 * and loaded with acquire, so a thread that sees the pointer also sees the table contents written
 * before it was stored.
 */
#include "duvazedi/host/plugin/browser_functions.h"

#include <atomic>

#include "base/logging.h"

namespace duvazedi {
namespace {

// Written on the plug-in thread at load and unload; read from any thread in between
// (the asynchronous call and the timer are used by the host's threads).
std::atomic<NPNetscapeFuncs*> g_browser_functions{nullptr};

// Loads the table anew for every call, so a cleared table stops the process at the check instead
// of being called through.
NPNetscapeFuncs* Functions() {
  NPNetscapeFuncs* functions = g_browser_functions.load(std::memory_order_acquire);
  CHECK(functions);
  return functions;
}

}  // namespace

// Only the pointer is kept, so the table must stay valid until it is replaced or cleared.
void SetBrowserFunctions(NPNetscapeFuncs* functions) {
  g_browser_functions.store(functions, std::memory_order_release);
}

// Unlike Functions(), this hands back null when no table is set.
NPNetscapeFuncs* GetBrowserFunctions() {
  return g_browser_functions.load(std::memory_order_acquire);
}

void* NPN_MemAlloc(uint32_t size) { return Functions()->memalloc(size); }

void NPN_MemFree(void* ptr) { Functions()->memfree(ptr); }

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  return Functions()->getstringidentifier(name);
}

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  return Functions()->identifierisstring(identifier);
}

// The browser allocates the returned string; the caller frees it with NPN_MemFree.
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  return Functions()->utf8fromidentifier(identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* np_class) {
  return Functions()->createobject(npp, np_class);
}

NPObject* NPN_RetainObject(NPObject* object) { return Functions()->retainobject(object); }

void NPN_ReleaseObject(NPObject* object) { Functions()->releaseobject(object); }

bool NPN_InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t arg_count,
                       NPVariant* result) {
  return Functions()->invokeDefault(npp, object, args, arg_count, result);
}

void NPN_ReleaseVariantValue(NPVariant* variant) { Functions()->releasevariantvalue(variant); }

void NPN_SetException(NPObject* object, const NPUTF8* message) {
  Functions()->setexception(object, message);
}

void NPN_PluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunction function, void* data) {
  Functions()->pluginthreadasynccall(npp, function, data);
}

uint32_t NPN_ScheduleTimer(NPP npp, uint32_t interval_ms, NPBool repeat,
                           NPN_TimerFunction function) {
  return Functions()->scheduletimer(npp, interval_ms, repeat, function);
}

}  // namespace duvazedi
