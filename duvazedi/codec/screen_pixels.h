// A read-only view of RGB32 pixels (blue, green, red, unused), as the screen encoder reads
// both the captured frame and its copy of what the client shows.
#ifndef DUVAZEDI_CODEC_SCREEN_PIXELS_H_
#define DUVAZEDI_CODEC_SCREEN_PIXELS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace duvazedi {

constexpr int kScreenBytesPerPixel = 4;

struct PixelView {
  const uint8_t* data;
  int stride;
  int width;
  int height;
  const uint8_t* At(int x, int y) const {
    return data + static_cast<ptrdiff_t>(y) * stride + kScreenBytesPerPixel * x;
  }
};

// A pixel's colour, the unused byte left out.
inline uint32_t PixelAt(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value & 0xffffff;
}

// How many of the first |count| pixels of |a| and |b| have the same colour, from the start.
inline int SameColours(const uint8_t* a, const uint8_t* b, int count) {
  constexpr uint64_t kColours = 0x00ffffff00ffffffull;
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    uint64_t pa, pb;
    std::memcpy(&pa, a + 4 * i, 8);
    std::memcpy(&pb, b + 4 * i, 8);
    const uint64_t diff = (pa ^ pb) & kColours;
    if (diff) return (diff & 0xffffff) ? i : i + 1;
  }
  if (i < count && PixelAt(a + 4 * i) == PixelAt(b + 4 * i)) ++i;
  return i;
}

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_SCREEN_PIXELS_H_
