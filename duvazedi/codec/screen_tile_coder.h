// The lossless commands of the screen encoder for one rectangle: a fill, a palette, or
// its pixels; and the judgement whether a rectangle of many colours is drawn (text, lines,
// shapes: sent exactly) or photographed (sent through VP8).
#ifndef DUVAZEDI_CODEC_SCREEN_TILE_CODER_H_
#define DUVAZEDI_CODEC_SCREEN_TILE_CODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/screen_pixels.h"

namespace duvazedi {

class ScreenTileCoder {
 public:
  ScreenTileCoder();
  ScreenTileCoder(const ScreenTileCoder&) = delete;
  ScreenTileCoder& operator=(const ScreenTileCoder&) = delete;

  // Appends a FILL or PALETTE command for |rect| of |pixels| when it has at most 256
  // colours; false (and nothing appended) otherwise.
  bool WriteFewColours(const PixelView& pixels, const ScreenRect& rect, std::string* out);
  // Appends a PIXELS command for |rect|.
  static void WritePixels(const PixelView& pixels, const ScreenRect& rect, std::string* out);
  // Whether |rect| looks drawn rather than photographed: anti-aliased text of any colours
  // keeps the colour of its background over most of a row, while in a photograph nearly
  // every pixel differs from the one beside it.
  static bool LooksDrawn(const PixelView& pixels, const ScreenRect& rect);

 private:
  // Colour counting: slot stamps avoid clearing the table for each rectangle.
  std::vector<uint32_t> colour_keys_;
  std::vector<uint32_t> colour_stamps_;
  std::vector<uint8_t> colour_index_;
  uint32_t stamp_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_SCREEN_TILE_CODER_H_
