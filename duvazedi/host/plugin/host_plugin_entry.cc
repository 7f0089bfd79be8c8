// The module's face towards the browser: the three exports and the instance entry points.
// The module exports nothing else (host_plugin.map).
#include <memory>

#include "base/at_exit.h"
#include "base/logging.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/host_log_handler.h"
#include "duvazedi/host/plugin/host_plugin_instance.h"
#include "duvazedi/host/plugin/host_script_object.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {
namespace {

// GetValue hands out pointers to these two strings, not copies, so they need static storage.
const char kPluginName[] = "Zevodederi Host";
const char kPluginDescription[] =
    "Allow another user to access your computer securely over the Internet.";

// Exists while the module is initialised.
base::AtExitManager* g_at_exit_manager = nullptr;

NPError CreatePlugin(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                     char* argv[], NPSavedData* saved) {
  VLOG(2) << "CreatePlugin";
  // Runs for every instance, but only the first call installs the handler.
  HostLogHandler::RegisterLoggingHandler();
  // pdata owns the instance until DestroyPlugin. The script object's allocation and the timer
  // callback find the instance through it.
  instance->pdata =
      new HostPluginInstance(instance, mode, HostNPScriptObject::Factories::Default());
  return NPERR_NO_ERROR;
}

NPError DestroyPlugin(NPP instance, NPSavedData** save) {
  VLOG(2) << "DestroyPlugin";
  auto* plugin = static_cast<HostPluginInstance*>(instance->pdata);
  if (!plugin) return NPERR_INVALID_PLUGIN_ERROR;
  delete plugin;
  // Cleared so that a later destroy or a request for the scriptable object gets an error instead
  // of a deleted instance.
  instance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow* window) {
  VLOG(2) << "SetWindow";
  return NPERR_NO_ERROR;
}

int16_t HandleEvent(NPP instance, void* event) {
  VLOG(2) << "HandleEvent";
  // Zero tells the browser that the event was not handled.
  return 0;
}

NPError GetValue(NPP instance, NPPVariable variable, void* value) {
  // The name, description and XEmbed answers do not touch the instance; only the scriptable object
  // needs one.
  switch (variable) {
    case NPPVpluginNameString:
      VLOG(2) << "GetValue - name string";
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      VLOG(2) << "GetValue - description string";
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    case NPPVpluginNeedsXEmbed:
      VLOG(2) << "GetValue - NeedsXEmbed";
      *static_cast<bool*>(value) = true;
      return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
      VLOG(2) << "GetValue - scriptable object";
      auto* plugin = static_cast<HostPluginInstance*>(instance->pdata);
      if (!plugin) return NPERR_INVALID_PLUGIN_ERROR;
      // The plug-in keeps its own reference and releases it in its destructor. A count of 1 after
      // creation thus becomes 2 with the caller's.
      NPObject* object = plugin->GetScriptableObject();
      // The caller gets a reference of its own.
      if (object) NPN_RetainObject(object);
      *static_cast<NPObject**>(value) = object;
      return NPERR_NO_ERROR;
    }
    default:
      VLOG(2) << "GetValue - default " << variable;
      return NPERR_GENERIC_ERROR;
  }
}

void FillEntryPoints(NPPluginFuncs* nppfuncs) {
  // The major version goes in the high byte and the minor in the low one: 1 and 2 would give 258.
  nppfuncs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  nppfuncs->newp = &CreatePlugin;
  nppfuncs->destroy = &DestroyPlugin;
  nppfuncs->setwindow = &SetWindow;
  nppfuncs->event = &HandleEvent;
  nppfuncs->getvalue = &GetValue;
}

}  // namespace
}  // namespace duvazedi

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* nppfuncs) {
  VLOG(2) << "NP_GetEntryPoints";
  duvazedi::FillEntryPoints(nppfuncs);
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* npnetscape_funcs,
                                                             NPPluginFuncs* nppfuncs) {
  VLOG(2) << "NP_Initialize";
  // A second call without NP_Shutdown in between is refused. All checks come before the first
  // change, so a refused call leaves the module as it was.
  if (duvazedi::g_at_exit_manager) return NPERR_MODULE_LOAD_FAILED_ERROR;
  if (!npnetscape_funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The high byte is the major version, so 0x001B passes and 0x0100 is refused.
  if (npnetscape_funcs->version >> 8) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  duvazedi::g_at_exit_manager = new base::AtExitManager;
  duvazedi::SetBrowserFunctions(npnetscape_funcs);
  // The entry points may be null here; NP_GetEntryPoints fills them in the same way.
  if (nppfuncs) duvazedi::FillEntryPoints(nppfuncs);
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown(void) {
  VLOG(2) << "NP_Shutdown";
  // Deleting the manager runs the registered exit callbacks, so it comes before the browser's
  // table is cleared; a callback can still call the browser.
  delete duvazedi::g_at_exit_manager;
  duvazedi::g_at_exit_manager = nullptr;
  duvazedi::SetBrowserFunctions(nullptr);
  return NPERR_NO_ERROR;
}

}  // extern "C"
