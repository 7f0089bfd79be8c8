#include "duvazedi/host/plugin/daemon_controller.h"

#include "base/logging.h"

namespace duvazedi {
namespace {

// Keeps no state; every request is logged and refused.
class DaemonControllerLinux : public DaemonController {
 public:
  int32_t GetState() override { return STATE_NOT_IMPLEMENTED; }
  // The PIN is not looked at, and never logged.
  bool SetPin(const std::string&) override { return NotImplemented(); }
  bool Start() override { return NotImplemented(); }
  bool Stop() override { return NotImplemented(); }

 private:
  static bool NotImplemented() {
    LOG(ERROR) << "NOT IMPLEMENTED";
    return false;
  }
};

}  // namespace

std::unique_ptr<DaemonController> DaemonController::Create() {
  return std::make_unique<DaemonControllerLinux>();
}

}  // namespace duvazedi
