// Minimal PNG files: 8-bit RGB, no interlace, written and read with zlib. Enough for the
// client's snapshot and for checking it.
#ifndef TOOLS_COMMON_PNG_FILE_H_
#define TOOLS_COMMON_PNG_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row by row

  const uint8_t* Pixel(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
};

// |width| x |height| RGB32 pixels (blue, green, red, unused; rows of 4 x width bytes) as
// an RgbImage.
RgbImage RgbImageFromRgb32(const uint8_t* pixels, int width, int height);

// The PNG bytes of |image| (which must not be empty).
std::string EncodePng(const RgbImage& image);
// Writes atomically: a temporary file renamed over |path|. False with |error| on failure.
bool WritePngFile(const std::string& path, const RgbImage& image, std::string* error);

// Decodes a PNG of colour type 2 (RGB) with 8 bits per sample, any filter types, not
// interlaced; checks every chunk's CRC. False with |error| for anything else.
bool DecodePng(const std::string& bytes, RgbImage* image, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_PNG_FILE_H_
