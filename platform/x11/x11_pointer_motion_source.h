// The X11 pointer source: XInput 2 raw motion events from every master pointer, on an X
// connection of its own opened by Start (on the monitor thread).
//
// Raw events reach the root window whatever window the pointer is over and whatever grabs
// are active. Each names the slave device it came from; movements from XTEST devices (the
// server marks them with the "XTEST Device" property) are synthetic: this host's injection,
// or another program's. For the others the pointer's position is asked of the server.
// The device list is read again whenever the device hierarchy changes.
#ifndef PLATFORM_X11_X11_POINTER_MOTION_SOURCE_H_
#define PLATFORM_X11_X11_POINTER_MOTION_SOURCE_H_

#include <memory>
#include <string>

#include "duvazedi/host/input/pointer_motion_source.h"

namespace duvazedi {

class X11PointerMotionSource : public PointerMotionSource {
 public:
  // |display|: the X display to watch; empty for $DISPLAY.
  static std::unique_ptr<X11PointerMotionSource> Create(const std::string& display = std::string());

 protected:
  X11PointerMotionSource() = default;
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_POINTER_MOTION_SOURCE_H_
