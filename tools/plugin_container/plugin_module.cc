/*
 * Loads the plug-in library, starts it and keeps at most one instance with its scriptable object.
 * Load must succeed before EnsureInstance, which calls through the table that Load fills. The
 * flags initialized_ and has_instance_ record how far the start got, so teardown undoes only what
 * was done.
 */
#include "tools/plugin_container/plugin_module.h"

#include <dlfcn.h>
#include <string.h>

#include "tools/plugin_container/np_browser.h"

namespace duvazedi {

const char PluginModule::kMimeType[] = "application/vnd.zeradovi.duvazedi-host";

PluginModule::~PluginModule() {
  DestroyInstance();
  // NP_Shutdown may follow only a successful NP_Initialize, and comes after the instance is gone.
  if (initialized_) shutdown_();
}

bool PluginModule::Load(const std::string& path, NPNetscapeFuncs* browser, std::string* error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    *error = std::string("cannot load the plug-in module: ") + dlerror();
    return false;
  }
  auto get_entry_points =
      reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(handle_, "NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(handle_, "NP_Initialize"));
  shutdown_ = reinterpret_cast<NP_ShutdownFunc>(dlsym(handle_, "NP_Shutdown"));
  if (!get_entry_points || !initialize || !shutdown_) {
    *error = path + " is not a plug-in module: it lacks " +
             (!get_entry_points ? "NP_GetEntryPoints"
              : !initialize     ? "NP_Initialize"
                                : "NP_Shutdown");
    return false;
  }
  // The module reads size to learn how much of the table it may fill.
  funcs_.size = sizeof(funcs_);
  NPError result = get_entry_points(&funcs_);
  if (result != NPERR_NO_ERROR || !funcs_.newp || !funcs_.destroy || !funcs_.getvalue) {
    *error =
        "the plug-in module gave no usable entry points (error " + std::to_string(result) + ")";
    return false;
  }
  result = initialize(browser, nullptr);
  if (result != NPERR_NO_ERROR) {
    *error =
        "the plug-in module refused to start (NP_Initialize error " + std::to_string(result) + ")";
    return false;
  }
  initialized_ = true;
  return true;
}

bool PluginModule::EnsureInstance(std::string* error) {
  if (has_instance_) return true;
  npp_ = NPP_t{};
  char mime[sizeof(kMimeType)];
  // NPP_New takes a writable char*, so it gets a copy; sizeof includes the closing NUL.
  memcpy(mime, kMimeType, sizeof(kMimeType));
  NPError result = funcs_.newp(mime, &npp_, NP_EMBED, 0, nullptr, nullptr, nullptr);
  if (result != NPERR_NO_ERROR) {
    *error = "the plug-in refused an instance (NPP_New error " + std::to_string(result) + ")";
    return false;
  }
  // Set before the scriptable object is asked for, so that DestroyInstance does not return early
  // when there is none.
  has_instance_ = true;
  NPObject* object = nullptr;
  result = funcs_.getvalue(&npp_, NPPVpluginScriptableNPObject, &object);
  if (result != NPERR_NO_ERROR || !object) {
    *error = "the plug-in has no scriptable object (its host threads did not start)";
    DestroyInstance();
    return false;
  }
  scriptable_object_ = object;
  return true;
}

void PluginModule::DestroyInstance() {
  if (!has_instance_) return;
  // The reference obtained through getvalue is given up while the instance still exists.
  if (scriptable_object_) NpBrowser::Release(scriptable_object_);
  scriptable_object_ = nullptr;
  funcs_.destroy(&npp_, nullptr);
  has_instance_ = false;
  // npp_ is a member, so its address still identifies the instance to the callback after the
  // destroy call.
  if (on_destroyed_) on_destroyed_(&npp_, on_destroyed_data_);
}

// Without an instance the module is not asked, and the result is empty.
std::string PluginModule::GetString(NPPVariable variable) {
  const char* text = nullptr;
  if (!has_instance_ || funcs_.getvalue(&npp_, variable, &text) != NPERR_NO_ERROR || !text) {
    return std::string();
  }
  return text;
}

std::string PluginModule::name() { return GetString(NPPVpluginNameString); }
std::string PluginModule::description() { return GetString(NPPVpluginDescriptionString); }

}  // namespace duvazedi
