// The browser's functions as the module calls them. NP_Initialize stores the browser's
// table here; every call into the browser in the whole module goes through these, so the
// table is read in one place. Calling any of them before NP_Initialize, or after
// NP_Shutdown, is a fatal error.
#ifndef DUVAZEDI_HOST_PLUGIN_BROWSER_FUNCTIONS_H_
#define DUVAZEDI_HOST_PLUGIN_BROWSER_FUNCTIONS_H_

#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

// Plug-in thread (NP_Initialize, NP_Shutdown). Not owned; null clears it.
void SetBrowserFunctions(NPNetscapeFuncs* functions);
NPNetscapeFuncs* GetBrowserFunctions();

void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP npp, NPClass* np_class);
NPObject* NPN_RetainObject(NPObject* object);
void NPN_ReleaseObject(NPObject* object);
bool NPN_InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t arg_count,
                       NPVariant* result);
void NPN_ReleaseVariantValue(NPVariant* variant);
void NPN_SetException(NPObject* object, const NPUTF8* message);
// Any thread.
void NPN_PluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunction function, void* data);
uint32_t NPN_ScheduleTimer(NPP npp, uint32_t interval_ms, NPBool repeat,
                           NPN_TimerFunction function);

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_BROWSER_FUNCTIONS_H_
