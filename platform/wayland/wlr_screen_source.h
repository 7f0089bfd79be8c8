// The screen of a wlroots compositor (sway and its kin) through the screencopy protocol:
// frames copied into shared memory only when the output was damaged, with the damage.
#ifndef PLATFORM_WAYLAND_WLR_SCREEN_SOURCE_H_
#define PLATFORM_WAYLAND_WLR_SCREEN_SOURCE_H_

#include <memory>
#include <string>

#include "duvazedi/host/capture/screen_source.h"

namespace duvazedi {

class WlrScreenSource {
 public:
  // Connects to |display| (empty: $WAYLAND_DISPLAY), starts copying its first output on a
  // thread of its own and waits for the first frame. Null with |error| when the compositor
  // has no screencopy, or no frame came.
  static std::unique_ptr<ScreenSource> Create(const std::string& display, std::string* error);
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_WLR_SCREEN_SOURCE_H_
