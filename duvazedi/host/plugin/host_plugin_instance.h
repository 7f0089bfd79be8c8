// One plug-in instance: the browser's NPP, its scriptable object, and the way work from
// any thread gets onto the browser's plug-in thread (the asynchronous call for no delay,
// a one-shot timer otherwise).
//
// Made by NPP_New and destroyed by NPP_Destroy, both on the plug-in thread. The
// scriptable object is made on first request and holds one reference until the instance
// goes. RunOnPluginThread may be called from any thread.
#ifndef DUVAZEDI_HOST_PLUGIN_HOST_PLUGIN_INSTANCE_H_
#define DUVAZEDI_HOST_PLUGIN_HOST_PLUGIN_INSTANCE_H_

#include <cstdint>
#include <map>
#include <utility>

#include "base/lock.h"
#include "duvazedi/base/plugin_message_loop_proxy.h"
#include "duvazedi/host/plugin/host_script_object.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

class HostPluginInstance : public PluginMessageLoopProxy::Delegate {
 public:
  // |factories| are what the scriptable object builds its host from.
  HostPluginInstance(NPP instance, uint16_t mode, HostNPScriptObject::Factories factories);
  HostPluginInstance(const HostPluginInstance&) = delete;
  HostPluginInstance& operator=(const HostPluginInstance&) = delete;
  ~HostPluginInstance() override;

  // The scriptable object, made on first use (no extra reference for the caller); null
  // when the browser could not make it (the host's threads did not start).
  NPObject* GetScriptableObject();

  // PluginMessageLoopProxy::Delegate (any thread):
  bool RunOnPluginThread(base::TimeDelta delay, void (*function)(void*), void* data) override;

  const HostNPScriptObject::Factories& factories() const { return factories_; }

  // The class of the scriptable object.
  static NPClass* GetNPClass();

 private:
  static void NPDelayedTaskSpringboard(NPP npp, uint32_t timer_id);

  NPP instance_;
  NPObject* scriptable_object_ = nullptr;
  const HostNPScriptObject::Factories factories_;

  base::Lock timers_lock_;
  std::map<uint32_t, std::pair<void (*)(void*), void*>> timers_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_HOST_PLUGIN_INSTANCE_H_
