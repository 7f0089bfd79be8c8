// The local input monitor: reports the local user's pointer movements to a host through
// the process's shared LocalInputMonitorThread, whose pointer source the platform gives.
#ifndef DUVAZEDI_HOST_UI_SHARED_LOCAL_INPUT_MONITOR_H_
#define DUVAZEDI_HOST_UI_SHARED_LOCAL_INPUT_MONITOR_H_

#include "base/ref_counted.h"
#include "duvazedi/host/input/local_input_monitor_thread.h"
#include "duvazedi/host/ui/local_input_monitor.h"

namespace duvazedi {

class SharedLocalInputMonitor : public LocalInputMonitor {
 public:
  // |make_source| makes the pointer source should this monitor start the shared thread
  // (LocalInputMonitor::Create passes the platform's).
  explicit SharedLocalInputMonitor(const LocalInputMonitorThread::SourceFactory& make_source);
  SharedLocalInputMonitor(const SharedLocalInputMonitor&) = delete;
  SharedLocalInputMonitor& operator=(const SharedLocalInputMonitor&) = delete;
  ~SharedLocalInputMonitor() override;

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

#endif  // DUVAZEDI_HOST_UI_SHARED_LOCAL_INPUT_MONITOR_H_
