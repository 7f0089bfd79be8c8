// The local input monitor of this platform: reports the local user's pointer movements to a
// host through the process's shared LocalInputMonitorThread.
#ifndef DUVAZEDI_HOST_LOCAL_INPUT_MONITOR_X11_H_
#define DUVAZEDI_HOST_LOCAL_INPUT_MONITOR_X11_H_

#include "base/ref_counted.h"
#include "duvazedi/host/local_input_monitor.h"
#include "duvazedi/host/local_input_monitor_thread.h"

namespace duvazedi {

class LocalInputMonitorX11 : public LocalInputMonitor {
 public:
  // |make_source| makes the pointer source should this monitor start the shared thread
  // (LocalInputMonitor::Create passes the platform's).
  explicit LocalInputMonitorX11(const LocalInputMonitorThread::SourceFactory& make_source);
  LocalInputMonitorX11(const LocalInputMonitorX11&) = delete;
  LocalInputMonitorX11& operator=(const LocalInputMonitorX11&) = delete;
  ~LocalInputMonitorX11() override;

  // LocalInputMonitor:
  void Start(ZevodederiHost* host) override;
  void Stop() override;

 private:
  const LocalInputMonitorThread::SourceFactory make_source_;
  ZevodederiHost* zevodederi_host_ = nullptr;
  // Holds a reference to the host while it is monitored.
  scoped_refptr<LocalMouseMoveReceiver> receiver_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_LOCAL_INPUT_MONITOR_X11_H_
