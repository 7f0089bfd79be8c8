/*
 * Each drawing call goes both to painter_ and, pixel for pixel, into model_, which Connect sizes
 * to the display and so has to succeed first.
 */
#include "tests/capture/model_painter.h"

namespace duvazedi {

bool ModelPainter::Connect(const std::string& display) {
  if (!painter_.Connect(display)) return false;
  model_.assign(static_cast<size_t>(width()) * height(), 0);
  return true;
}

void ModelPainter::Fill(const ScreenRect& rect, uint32_t rgb) {
  painter_.Fill(rect, rgb);
  Model(rect, [rgb](int, int) { return rgb; });
}

void ModelPainter::PutPattern(const ScreenRect& rect) {
  // The model is written first because the image is sent out of it. Blue follows screen
  // coordinates, red and green the offset in rect: with rect at (10, 20), pixel (12, 21) gets 74,
  // 53, 33, or 0x4A3521.
  Model(rect, [&rect](int x, int y) {
    return static_cast<uint32_t>(((x - rect.left()) * 37 & 0xFF) << 16 |
                                 ((y - rect.top()) * 53 & 0xFF) << 8 | ((x + y) & 0xFF));
  });
  // The model's 0xRRGGBB words are the blue, green, red, unused bytes the server takes.
  painter_.PutImage(rect, reinterpret_cast<const uint8_t*>(model_.data()), 4 * width());
}

void ModelPainter::ShowWindow(const ScreenRect& rect, uint32_t rgb) {
  painter_.ShowWindow(rect, rgb);
  Model(rect, [rgb](int, int) { return rgb; });
}

// Does no clipping, so rect must lie within the screen: an x equal to width() would land on the
// next row's first pixel.
void ModelPainter::Model(const ScreenRect& rect,
                         const std::function<uint32_t(int x, int y)>& color) {
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    for (int x = rect.left(); x < rect.right(); ++x) {
      model_[static_cast<size_t>(y) * width() + x] = color(x, y);
    }
  }
}

}  // namespace duvazedi
