// Draws on the root window of an X display through a connection of its own, as another
// program on the desktop would, for tests and benchmarks of screen capture.
#ifndef TESTS_CAPTURE_X_ROOT_PAINTER_H_
#define TESTS_CAPTURE_X_ROOT_PAINTER_H_

#include <cstdint>
#include <string>

#include "duvazedi/base/screen_region.h"

struct xcb_connection_t;

namespace duvazedi {

class XRootPainter {
 public:
  XRootPainter() = default;
  XRootPainter(const XRootPainter&) = delete;
  XRootPainter& operator=(const XRootPainter&) = delete;
  ~XRootPainter();

  // False when the display cannot be opened.
  bool Connect(const std::string& display);

  // Fills |rect| with 0x00RRGGBB. Requests are queued: Sync or Flush sends them.
  void Fill(const ScreenRect& rect, uint32_t rgb);
  // Puts the pixels of |rect| from |image|, a whole screen of blue, green, red, unused
  // bytes with |stride| bytes per row, in strips small enough for any server's request
  // size.
  void PutImage(const ScreenRect& rect, const uint8_t* image, int stride);
  // Maps a child window of colour |rgb| over |rect|: real desktops are windows above the
  // root, and they must show.
  void ShowWindow(const ScreenRect& rect, uint32_t rgb);
  // Sends the queued requests without waiting.
  void Flush();
  // Returns once the server has carried out everything sent so far.
  void Sync();

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace duvazedi

#endif  // TESTS_CAPTURE_X_ROOT_PAINTER_H_
