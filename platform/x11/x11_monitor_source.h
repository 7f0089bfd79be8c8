// The X11 monitor source: RandR's active monitors (RandR 1.5 or newer), read when the
// screen's configuration changes and once a second, since monitors that a client sets
// (xrandr --setmonitor) are announced by no event.
//
// A thread of its own runs the X connection, from Start to Stop.
#ifndef PLATFORM_X11_X11_MONITOR_SOURCE_H_
#define PLATFORM_X11_X11_MONITOR_SOURCE_H_

#include <memory>
#include <string>

#include "duvazedi/host/capture/monitor_source.h"

namespace duvazedi {

class X11MonitorSource : public MonitorSource {
 public:
  // On |display| (empty: $DISPLAY). Start says whether it can be followed.
  static std::unique_ptr<X11MonitorSource> Create(const std::string& display = std::string());
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_MONITOR_SOURCE_H_
