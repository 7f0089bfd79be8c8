/*
 * Encodes one rectangle of a frame losslessly, appending a command byte, the rectangle and its
 * payload to the caller's string. WriteFewColours scans the pixels into a stamped hash table and,
 * if the palette suffices, writes a single colour or packed palette indices. When it returns false
 * the output is untouched, so LooksDrawn can judge the rectangle and WritePixels can still store
 * it exactly. The table persists between calls, so one object cannot serve concurrent
 * WriteFewColours calls.
 */
#include "duvazedi/codec/screen_tile_coder.h"

#include <algorithm>

#include "duvazedi/codec/screen_format.h"

namespace duvazedi {

namespace sf = screen_format;

namespace {

constexpr int kColourTableBits = 10;
constexpr int kColourTableSize = 1 << kColourTableBits;
// Above this share of pixels that differ from their left neighbour, a rectangle is taken
// for a photograph. Dense anti-aliased text in colour stays well below it.
constexpr int kMaxDrawnChangePercent = 60;

void PutColour(uint32_t colour, std::string* out) {
  out->push_back(static_cast<char>(colour & 0xff));
  out->push_back(static_cast<char>((colour >> 8) & 0xff));
  out->push_back(static_cast<char>((colour >> 16) & 0xff));
}

}  // namespace

ScreenTileCoder::ScreenTileCoder()
    : colour_keys_(kColourTableSize),
      colour_stamps_(kColourTableSize, 0),
      colour_index_(kColourTableSize) {}

bool ScreenTileCoder::WriteFewColours(const PixelView& pixels, const ScreenRect& rect,
                                      std::string* out) {
  // Raising the stamp empties the table at once. On wrap to 0 the old stamps must be cleared, or
  // stale entries would pass for current ones.
  if (++stamp_ == 0) {
    std::fill(colour_stamps_.begin(), colour_stamps_.end(), 0);
    stamp_ = 1;
  }
  uint32_t palette[sf::kMaxPaletteColours];
  int colours = 0;
  auto slot_of = [&](uint32_t colour) {
    // The product's top ten bits pick the slot: colour 1 gives 0x9e3779b1 >> 22 = 632. Probing
    // ends at the colour or a free slot, which exists because the palette limit is well below the
    // table size.
    uint32_t slot = (colour * 0x9e3779b1u) >> (32 - kColourTableBits);
    while (colour_stamps_[slot] == stamp_ && colour_keys_[slot] != colour) {
      slot = (slot + 1) & (kColourTableSize - 1);
    }
    return slot;
  };
  // No colour equals this value, since PixelAt clears the top byte, so the first pixel is always
  // looked up.
  uint32_t last = 0xffffffff;
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* row = pixels.At(0, y);
    for (int x = rect.left(); x < rect.right(); ++x) {
      const uint32_t colour = PixelAt(row + kScreenBytesPerPixel * x);
      if (colour == last) continue;
      last = colour;
      const uint32_t slot = slot_of(colour);
      if (colour_stamps_[slot] == stamp_) continue;
      if (colours == sf::kMaxPaletteColours) return false;
      colour_stamps_[slot] = stamp_;
      colour_keys_[slot] = colour;
      colour_index_[slot] = static_cast<uint8_t>(colours);
      palette[colours++] = colour;
    }
  }
  if (colours == 1) {
    out->push_back(static_cast<char>(sf::kFill));
    sf::PutRect(rect.x(), rect.y(), rect.width(), rect.height(), out);
    PutColour(palette[0], out);
    return true;
  }
  out->push_back(static_cast<char>(sf::kPalette));
  sf::PutRect(rect.x(), rect.y(), rect.width(), rect.height(), out);
  // Stored less one so that 256 colours fit in a byte.
  out->push_back(static_cast<char>(colours - 1));
  for (int i = 0; i < colours; ++i) PutColour(palette[i], out);
  const int bits = sf::BitsPerIndex(colours);
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* row = pixels.At(0, y);
    uint32_t accumulator = 0;
    int filled = 0;
    last = 0xffffffff;
    uint32_t index = 0;
    for (int x = rect.left(); x < rect.right(); ++x) {
      const uint32_t colour = PixelAt(row + kScreenBytesPerPixel * x);
      if (colour != last) {
        last = colour;
        index = colour_index_[slot_of(colour)];
      }
      // Earlier pixels take the higher bits. Two-bit indices 1, 2, 3 make 27, which the row's end
      // pads to 108.
      accumulator = accumulator << bits | index;
      filled += bits;
      if (filled == 8) {
        out->push_back(static_cast<char>(accumulator));
        accumulator = 0;
        filled = 0;
      }
    }
    // Each row starts on a fresh byte.
    if (filled) out->push_back(static_cast<char>(accumulator << (8 - filled)));
  }
  return true;
}

void ScreenTileCoder::WritePixels(const PixelView& pixels, const ScreenRect& rect,
                                  std::string* out) {
  out->push_back(static_cast<char>(sf::kPixels));
  sf::PutRect(rect.x(), rect.y(), rect.width(), rect.height(), out);
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(rect.width()) * rect.height() * 3);
  // Taken after the resize, which may move the buffer.
  char* bytes = out->data();
  static const uint8_t kNone[kScreenBytesPerPixel] = {0, 0, 0, 0};
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* p = pixels.At(rect.left(), y);
    const uint8_t* up = y > rect.top() ? pixels.At(rect.left(), y - 1) : nullptr;
    for (int x = 0; x < rect.width(); ++x, p += kScreenBytesPerPixel) {
      const uint8_t* left = x ? p - kScreenBytesPerPixel : kNone;
      const uint8_t* above = up ? up + kScreenBytesPerPixel * x : kNone;
      const uint8_t* corner = up && x ? above - kScreenBytesPerPixel : kNone;
      for (int c = 0; c < 3; ++c) {
        // Differences wrap modulo 256: 5 predicted as 250 is stored as 11, and 250 + 11 wraps back
        // to 5. Neighbours outside the rectangle count as zero.
        bytes[at++] = static_cast<char>(p[c] - sf::PredictPixel(left[c], above[c], corner[c]));
      }
    }
  }
}

bool ScreenTileCoder::LooksDrawn(const PixelView& pixels, const ScreenRect& rect) {
  int64_t changes = 0;
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* p = pixels.At(rect.left(), y);
    uint32_t left = PixelAt(p);
    for (int x = 1; x < rect.width(); ++x) {
      const uint32_t colour = PixelAt(p + kScreenBytesPerPixel * x);
      changes += colour != left;
      left = colour;
    }
  }
  // A 10 x 10 rectangle passes with up to 60 changes.
  return changes * 100 <=
         static_cast<int64_t>(rect.width()) * rect.height() * kMaxDrawnChangePercent;
}

}  // namespace duvazedi
