// Where the host learns what the local pointer looks like and where it is: the platform's
// cursor (on X11 the XFixes cursor image and the pointer's position; a Wayland backend can
// feed it from its screen cast's cursor metadata).
#ifndef DUVAZEDI_HOST_CAPTURE_CURSOR_SOURCE_H_
#define DUVAZEDI_HOST_CAPTURE_CURSOR_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// One pointer shape: |width| x |height| pixels, rows top to bottom, 4 bytes each (blue,
// green, red, alpha; the colours premultiplied by the alpha), and the hot spot, the pixel
// that points. A hidden pointer is a shape whose pixels are all transparent.
struct CursorImage {
  int width = 0;
  int height = 0;
  int hotspot_x = 0;
  int hotspot_y = 0;
  std::vector<uint8_t> pixels;

  bool operator==(const CursorImage& other) const = default;
};

// Contract: made on any thread and owned by the desktop environment. Start and Stop come
// alternately, from one thread (the host's network thread); between them the source calls
// its delegate from a thread of its own, with the current shape and position first and
// then with every change, in order. After Stop returns the delegate is not called again.
class CursorSource {
 public:
  class Delegate {
   public:
    // On the source's thread; must be cheap (post a task).
    virtual void OnCursorShape(std::shared_ptr<const CursorImage> image) = 0;
    virtual void OnCursorPosition(const ScreenPoint& position) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // The platform's source for the local desktop, or null when its pointer cannot be
  // watched (the session then sends no pointer). Defined by the backend choice the
  // program links (platform/backends.cc), never by the host.
  static std::unique_ptr<CursorSource> Create();

  virtual ~CursorSource() = default;

  // Starts reporting to |delegate| (not owned; it outlives the reports). False, with the
  // reason, when the pointer cannot be watched.
  virtual bool Start(Delegate* delegate, std::string* error) = 0;
  virtual void Stop() = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CURSOR_SOURCE_H_
