// A local input monitor for tests: watches nothing; the test moves the "local" mouse.
#ifndef DUVAZEDI_HOST_UI_TESTING_FAKE_LOCAL_INPUT_MONITOR_H_
#define DUVAZEDI_HOST_UI_TESTING_FAKE_LOCAL_INPUT_MONITOR_H_

#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/host/ui/local_input_monitor.h"

namespace duvazedi {

// Logs "monitor start" and "monitor stop" to |log|. Start while started, Stop while
// stopped, or destruction while started fail a check, as with the real monitor.
class FakeLocalInputMonitor : public LocalInputMonitor {
 public:
  explicit FakeLocalInputMonitor(std::vector<std::string>* log);
  ~FakeLocalInputMonitor() override;

  void Start(ZevodederiHost* host) override;
  void Stop() override;

  // The local user moves the mouse to |position|: reported to the host, if started. Any
  // thread, like the real monitor's own.
  void MoveMouse(const ScreenPoint& position);

  ZevodederiHost* host() const { return host_; }

 private:
  std::vector<std::string>* const log_;
  ZevodederiHost* host_ = nullptr;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_TESTING_FAKE_LOCAL_INPUT_MONITOR_H_
