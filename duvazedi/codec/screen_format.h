// The data of a screen-content frame (VideoPacketFormat::CONTENT_ENCODING_SCREEN), shared
// by its encoder and decoder.
//
// A frame's data (the packets of one frame joined, in order) is
//   varint  length of the command part
//   bytes   the command part: this frame's output of one deflate stream that lives as long
//           as the session, ended with a sync flush whose last four bytes (00 00 ff ff,
//           the same in every frame) are left out; the decoder puts them back
//   bytes   the rest, if any: one VP8 frame of the whole screen whose pixels are used only
//           where a VIDEO command says so
//
// Inflated, the command part is a list of commands, each an opcode byte and its operands.
// Rectangles are four varints x, y, width, height; colours three bytes blue, green, red.
//   COPY     rect, zigzag dx, zigzag dy: the pixels of rect in the picture as it was at the
//            start of the frame go to rect moved by (dx, dy)
//   FILL     rect, colour
//   PALETTE  rect, count - 1 (one byte), count colours, then the pixels as palette indices
//            row by row, each row starting on a byte, 1 bit per pixel for 2 colours, 2 for
//            up to 4, 4 for up to 16, 8 for up to 256; the high bits of a byte come first
//   VIDEO    rect: take these pixels from this frame's VP8 picture
//   PIXELS   rect, then its pixels row by row, three bytes each: each colour byte less its
//            prediction (modulo 256), PredictPixel of the same byte of the pixels to the
//            left, above and above-left within the rectangle (zero outside it). Lossless
//            for pixels of any number of colours; only in the format's version 3
//            (kPixelsVersion), which the session negotiates.
// Copies come first; the other commands paint in order.
#ifndef DUVAZEDI_CODEC_SCREEN_FORMAT_H_
#define DUVAZEDI_CODEC_SCREEN_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace duvazedi {
namespace screen_format {

enum Opcode : uint8_t {
  kCopy = 1,
  kFill = 2,
  kPalette = 3,
  kVideo = 4,
  kPixels = 5,
};

// The channel version of the screen codec that knows PIXELS; the first knows the rest.
constexpr int kFirstVersion = 2;
constexpr int kPixelsVersion = 3;

constexpr int kMaxPaletteColours = 256;
// The tail of every sync flush, which the frame leaves out.
constexpr uint8_t kSyncFlushTail[4] = {0x00, 0x00, 0xff, 0xff};

// The median edge detector: the left or the upper neighbour where an edge runs between
// them and the corner, the plane through all three elsewhere. Flat areas predict
// exactly, photographs closely.
inline uint8_t PredictPixel(uint8_t left, uint8_t above, uint8_t corner) {
  const uint8_t low = left < above ? left : above, high = left < above ? above : left;
  if (corner >= high) return low;
  if (corner <= low) return high;
  return static_cast<uint8_t>(left + above - corner);
}

// Bits per palette index for |colours| colours.
inline int BitsPerIndex(int colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

inline void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

inline void PutRect(int x, int y, int width, int height, std::string* out) {
  PutVarint(static_cast<uint64_t>(x), out);
  PutVarint(static_cast<uint64_t>(y), out);
  PutVarint(static_cast<uint64_t>(width), out);
  PutVarint(static_cast<uint64_t>(height), out);
}

inline uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline int64_t UnZigZag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Reads a byte string front to back; every read fails (and keeps failing) past the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), end_(data + size) {}

  bool at_end() const { return data_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - data_); }

  bool Byte(uint8_t* value) {
    if (data_ == end_) return false;
    *value = *data_++;
    return true;
  }
  // A varint of at most 32 bits.
  bool Varint(uint32_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint8_t byte;
      if (!Byte(&byte)) return false;
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) {
        if (result > UINT32_MAX) return false;
        *value = static_cast<uint32_t>(result);
        return true;
      }
    }
    return false;
  }
  bool Bytes(size_t size, const uint8_t** bytes) {
    if (remaining() < size) return false;
    *bytes = data_;
    data_ += size;
    return true;
  }

 private:
  const uint8_t* data_;
  const uint8_t* const end_;
};

}  // namespace screen_format
}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_SCREEN_FORMAT_H_
