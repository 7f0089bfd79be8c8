// Control of a host service that runs permanently on the machine. This system offers no
// such service: the one implementation reports STATE_NOT_IMPLEMENTED and refuses every
// request. Used on the plug-in thread by the script object, which owns it.
#ifndef DUVAZEDI_HOST_PLUGIN_DAEMON_CONTROLLER_H_
#define DUVAZEDI_HOST_PLUGIN_DAEMON_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace duvazedi {

class DaemonController {
 public:
  enum State : int32_t {
    STATE_NOT_IMPLEMENTED = -1,
  };

  // The platform's implementation.
  static std::unique_ptr<DaemonController> Create();

  virtual ~DaemonController() = default;
  virtual int32_t GetState() = 0;
  // Each answers whether the request succeeded.
  virtual bool SetPin(const std::string& pin) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_DAEMON_CONTROLLER_H_
