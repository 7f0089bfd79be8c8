// Watches the local user's mouse so that the remote user's input can yield to it.
#ifndef DUVAZEDI_HOST_UI_LOCAL_INPUT_MONITOR_H_
#define DUVAZEDI_HOST_UI_LOCAL_INPUT_MONITOR_H_

#include <memory>

namespace duvazedi {

class ZevodederiHost;

// Start and Stop alternate, starting with Start; destroy it stopped. Movements the host
// injects itself are never reported. Each real movement reaches the host's
// LocalMouseMoved with its screen position, on a thread of the monitor's own.
class LocalInputMonitor {
 public:
  virtual ~LocalInputMonitor() {}

  virtual void Start(ZevodederiHost* host) = 0;
  virtual void Stop() = 0;

  // The platform's monitor, chosen in platform/backends.cc (never defined by the host).
  static std::unique_ptr<LocalInputMonitor> Create();
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_LOCAL_INPUT_MONITOR_H_
