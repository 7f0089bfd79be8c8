// Where the local input monitor learns that the pointer moved: the platform's stream of
// pointer movements on the local display, physical and injected alike.
#ifndef DUVAZEDI_HOST_INPUT_POINTER_MOTION_SOURCE_H_
#define DUVAZEDI_HOST_INPUT_POINTER_MOTION_SOURCE_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "duvazedi/base/screen_region.h"

namespace duvazedi {

struct PointerMotion {
  // Made by synthetic input (this host's injection or any other), not by a device.
  bool injected = false;
  // The pointer's screen position after a physical movement; not read for injected ones.
  ScreenPoint position;
};

// The platform's error: a number as the platform gives it, and what it means.
struct PlatformError {
  int number = 0;
  std::string reason;
};

// Made on any thread, then used on the monitor thread only, except Quit. Start, then Run
// until Quit; destroy it once Run has returned (or was never called).
class PointerMotionSource {
 public:
  typedef base::Callback<void(const PointerMotion&)> MotionCallback;

  virtual ~PointerMotionSource() = default;

  // Begins watching. False, with the platform's error, when movements cannot be watched.
  virtual bool Start(PlatformError* error) = 0;

  // Reports each movement to |on_motion|, in order, until Quit; then answers true. False,
  // with the platform's error, when reading movements failed.
  virtual bool Run(const MotionCallback& on_motion, PlatformError* error) = 0;

  // Any thread, at any time, also before Run: Run returns soon, or at once when called
  // later.
  virtual void Quit() = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_POINTER_MOTION_SOURCE_H_
