// The plug-in module as the container loads it: dlopen, the three exports, initialisation
// with the container's browser functions, and one instance for the host's MIME type.
//
// Plug-in thread only.
#ifndef TOOLS_PLUGIN_CONTAINER_PLUGIN_MODULE_H_
#define TOOLS_PLUGIN_CONTAINER_PLUGIN_MODULE_H_

#include <string>

#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

class PluginModule {
 public:
  static const char kMimeType[];

  PluginModule() = default;
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;
  // Destroys the instance and shuts the module down (it stays mapped: libraries it loaded,
  // GTK among them, do not expect to be unloaded).
  ~PluginModule();

  // False with |error| when the file cannot be loaded, lacks an entry point or refuses
  // the browser's functions.
  bool Load(const std::string& path, NPNetscapeFuncs* browser, std::string* error);

  // Makes the instance and its scriptable object if there is none.
  bool EnsureInstance(std::string* error);
  void DestroyInstance();

  NPP instance() { return has_instance_ ? &npp_ : nullptr; }
  NPObject* scriptable_object() const { return scriptable_object_; }
  // NPP_GetValue's name and description (empty when the module gives none).
  std::string name();
  std::string description();

  // Runs after the instance is destroyed, before the module forgets its pending calls.
  void set_on_instance_destroyed(void (*callback)(NPP, void*), void* data) {
    on_destroyed_ = callback;
    on_destroyed_data_ = data;
  }

 private:
  std::string GetString(NPPVariable variable);

  void* handle_ = nullptr;
  NP_ShutdownFunc shutdown_ = nullptr;
  NPPluginFuncs funcs_{};
  bool initialized_ = false;
  NPP_t npp_{};
  bool has_instance_ = false;
  NPObject* scriptable_object_ = nullptr;
  void (*on_destroyed_)(NPP, void*) = nullptr;
  void* on_destroyed_data_ = nullptr;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_PLUGIN_MODULE_H_
