// The local user's activity on a wlroots compositor. No protocol there shows another
// client where the pointer is, so this is the nearest the compositor allows: its idle
// notices (org_kde_kwin_idle). The seat counts as idle after a short quiet spell; when it
// resumes and this process injected nothing just before, the local user moved the mouse
// or typed, and that is reported as a movement at an unknown position (-1, -1).
//
// What it cannot see: the local user's activity while the helper's input keeps the seat
// busy without a pause.
#ifndef PLATFORM_WAYLAND_WLR_ACTIVITY_MOTION_SOURCE_H_
#define PLATFORM_WAYLAND_WLR_ACTIVITY_MOTION_SOURCE_H_

#include <memory>
#include <string>

#include "duvazedi/host/input/pointer_motion_source.h"

namespace duvazedi {

class WlrActivityMotionSource {
 public:
  // The quiet spell after which the seat counts as idle.
  static constexpr int kIdleMs = 100;
  // A resume this soon after our own injection is ours.
  static constexpr int kOwnInputMs = 100;

  // |display|: empty for $WAYLAND_DISPLAY.
  static std::unique_ptr<PointerMotionSource> Create(const std::string& display = std::string());
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_WLR_ACTIVITY_MOTION_SOURCE_H_
