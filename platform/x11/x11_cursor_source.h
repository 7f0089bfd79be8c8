// The X11 cursor source: the shape from XFixes (the server tells when the displayed cursor
// changes and gives its image, core cursors such as xterm's I-beam included), the position
// from the pointer query, asked after XInput 2 raw motion from any device (physical or
// injected) and, for moves no device makes (a program warping the pointer), every
// kPollInterval. Its own X connection and thread, from Start to Stop.
#ifndef PLATFORM_X11_X11_CURSOR_SOURCE_H_
#define PLATFORM_X11_X11_CURSOR_SOURCE_H_

#include <memory>
#include <string>

#include "base/time.h"
#include "duvazedi/host/capture/cursor_source.h"

namespace duvazedi {

class X11CursorSource : public CursorSource {
 public:
  static constexpr base::TimeDelta kPollInterval = base::TimeDelta::FromMilliseconds(250);

  // |display|: the X display to watch; empty for $DISPLAY.
  static std::unique_ptr<X11CursorSource> Create(const std::string& display = std::string());

 protected:
  X11CursorSource() = default;
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_CURSOR_SOURCE_H_
