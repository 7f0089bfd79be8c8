// The X11 screen source: reads the root window of $DISPLAY, through MIT-SHM when the server
// shares memory with us, and reports where it changes through the DAMAGE extension.
#ifndef PLATFORM_X11_X11_SCREEN_SOURCE_H_
#define PLATFORM_X11_X11_SCREEN_SOURCE_H_

#include <memory>

#include "duvazedi/host/capture/screen_source.h"

namespace duvazedi {

class X11ScreenSource : public ScreenSource {
 public:
  // Connects to $DISPLAY. Null, after logging why, when there is no display or its root
  // window does not hold 32-bit true-colour pixels. Without |use_shared_memory| (or when
  // the server cannot share memory with us) the pixels come through the X connection.
  // With |use_damage| and a server that has the DAMAGE and XFIXES extensions the source
  // reports damage (StartDamageReports).
  static std::unique_ptr<X11ScreenSource> Create(bool use_shared_memory = true,
                                                 bool use_damage = true);

  ~X11ScreenSource() override;

  // Whether captures go through shared memory (false: through the X socket).
  virtual bool uses_shared_memory() const = 0;

 protected:
  X11ScreenSource() = default;
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_SCREEN_SOURCE_H_
