// Draws on an X display's root window through a connection of its own, as another program
// on the desktop would, and keeps a model of what the screen should show: the capture
// tests compare what they capture or receive with it.
#ifndef TESTS_CAPTURE_ROOT_PAINTER_H_
#define TESTS_CAPTURE_ROOT_PAINTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

struct xcb_connection_t;

namespace duvazedi {

class RootPainter {
 public:
  RootPainter() = default;
  RootPainter(const RootPainter&) = delete;
  RootPainter& operator=(const RootPainter&) = delete;
  ~RootPainter();

  // False when the display cannot be opened. The model starts black.
  bool Connect(const std::string& display);

  // Drawing is queued: Sync sends it and waits for the server. Colours are 0xRRGGBB.
  void Fill(const ScreenRect& rect, uint32_t rgb);
  // A gradient put as an image, so every pixel differs from its neighbours.
  void PutPattern(const ScreenRect& rect);
  // A mapped child window: real desktops are windows above the root, and they must show.
  void ShowWindow(const ScreenRect& rect, uint32_t rgb);

  // Returns once the server has done everything sent so far.
  void Sync();

  // The screen as it should be, row by row.
  const std::vector<uint32_t>& model() const { return model_; }
  uint32_t ModelAt(int x, int y) const { return model_[static_cast<size_t>(y) * width_ + x]; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void Model(const ScreenRect& r, const std::function<uint32_t(int x, int y)>& color);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> model_;
};

}  // namespace duvazedi

#endif  // TESTS_CAPTURE_ROOT_PAINTER_H_
