// Draws on an X display's root window and keeps a model of what the screen should show:
// the capture tests compare what they capture or receive with it.
#ifndef TESTS_CAPTURE_MODEL_PAINTER_H_
#define TESTS_CAPTURE_MODEL_PAINTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "tests/capture/x_root_painter.h"

namespace duvazedi {

class ModelPainter {
 public:
  // False when the display cannot be opened. The model starts black.
  bool Connect(const std::string& display);

  // Drawing is queued: Sync sends it and waits for the server. Colours are 0xRRGGBB.
  void Fill(const ScreenRect& rect, uint32_t rgb);
  // A gradient put as an image, so every pixel differs from its neighbours.
  void PutPattern(const ScreenRect& rect);
  // A mapped child window over |rect|.
  void ShowWindow(const ScreenRect& rect, uint32_t rgb);
  // Returns once the server has done everything sent so far.
  void Sync() { painter_.Sync(); }

  // The screen as it should be, row by row.
  const std::vector<uint32_t>& model() const { return model_; }
  uint32_t ModelAt(int x, int y) const {
    return model_[static_cast<size_t>(y) * painter_.width() + x];
  }
  int width() const { return painter_.width(); }
  int height() const { return painter_.height(); }

 private:
  void Model(const ScreenRect& rect, const std::function<uint32_t(int x, int y)>& color);

  XRootPainter painter_;
  std::vector<uint32_t> model_;
};

}  // namespace duvazedi

#endif  // TESTS_CAPTURE_MODEL_PAINTER_H_
