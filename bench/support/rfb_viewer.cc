#include "bench/support/rfb_viewer.h"

#include <cstdlib>
#include <cstring>

namespace duvazedi {

namespace {

using rfb::Be16;
using rfb::Be32;

constexpr int kZrleTile = 64;

// Reads ZRLE's decompressed bytes one at a time or in runs; false past the end.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Byte(uint8_t* out) {
    if (p_ == end_) return false;
    *out = *p_++;
    return true;
  }
  // A compressed pixel: blue, green, red in the 32-bit little-endian format asked for.
  bool Cpixel(uint32_t* out) {
    if (end_ - p_ < 3) return false;
    *out = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
           static_cast<uint32_t>(p_[2]) << 16;
    p_ += 3;
    return true;
  }
  // A run length: bytes of 255 and one less than 255, added, plus one.
  bool RunLength(size_t* out) {
    size_t length = 1;
    uint8_t b;
    do {
      if (!Byte(&b)) return false;
      length += b;
    } while (b == 255);
    *out = length;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

bool VisiblyChanged(const uint32_t* before, const uint32_t* after, size_t pixels,
                    size_t before_stride, size_t after_stride, int rows) {
  int changed = 0;
  for (int row = 0; row < rows; ++row) {
    const uint32_t* a = before + row * before_stride;
    const uint32_t* b = after + row * after_stride;
    for (size_t i = 0; i < pixels; ++i) {
      if (a[i] == b[i]) continue;
      for (int shift = 0; shift < 24; shift += 8) {
        const int d =
            static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff);
        if (d > 40 || d < -40) {
          if (++changed >= 2) return true;
          break;
        }
      }
    }
  }
  return false;
}

RfbViewer::~RfbViewer() {
  Stop();
  if (zlib_ready_) inflateEnd(&zlib_);
}

bool RfbViewer::Connect(int port, int timeout_ms) {
  if (!connection_.Connect(port, timeout_ms,
                           {rfb::kEncodingZrle, rfb::kEncodingCopyRect, rfb::kEncodingRaw},
                           /*set_pixel_format=*/true)) {
    return false;
  }
  if (inflateInit(&zlib_) != Z_OK) {
    connection_.Fail("zlib");
    return false;
  }
  zlib_ready_ = true;
  width_ = connection_.width();
  frame_.assign(static_cast<size_t>(width_) * connection_.height(), 0);
  return true;
}

bool RfbViewer::SendKey(uint32_t keysym, bool down) { return connection_.SendKey(keysym, down); }

void RfbViewer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void RfbViewer::Stop() {
  connection_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

void RfbViewer::Arm() {
  std::lock_guard<std::mutex> hold(lock_);
  baseline_ = frame_;
  armed_ = true;
  change_at_.reset();
}

std::optional<RfbViewer::Clock::time_point> RfbViewer::WaitForChange(int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                    [this] { return change_at_.has_value() || ended_; });
  armed_ = false;
  return change_at_;
}

void RfbViewer::Decoded(int x, int y, int w, int h) {
  if (!armed_ || change_at_) return;
  if (VisiblyChanged(&baseline_[static_cast<size_t>(y) * width_ + x], At(x, y),
                     static_cast<size_t>(w), static_cast<size_t>(width_),
                     static_cast<size_t>(width_), h)) {
    change_at_ = Clock::now();
    changed_.notify_all();
  }
}

void RfbViewer::Run() {
  for (;;) {
    uint8_t type;
    if (!connection_.ReadExact(&type, 1)) break;
    const bool ok =
        type == 0 ? ReadUpdate() && connection_.RequestUpdate(true) : connection_.SkipMessage(type);
    if (!ok) break;
  }
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  changed_.notify_all();
}

bool RfbViewer::ReadUpdate() {
  uint8_t head[3];
  if (!connection_.ReadExact(head, 3)) return false;
  const int rects = Be16(head + 1);
  for (int i = 0; i < rects; ++i) {
    uint8_t r[12];
    if (!connection_.ReadExact(r, 12)) return false;
    const int x = Be16(r), y = Be16(r + 2), w = Be16(r + 4), h = Be16(r + 6);
    const int32_t encoding = static_cast<int32_t>(Be32(r + 8));
    if (x + w > width_ || y + h > connection_.height()) {
      connection_.Fail("a rectangle outside the screen");
      return false;
    }
    bool ok = false;
    switch (encoding) {
      case rfb::kEncodingRaw:
        ok = ReadRaw(x, y, w, h);
        break;
      case rfb::kEncodingCopyRect:
        ok = ReadCopyRect(x, y, w, h);
        break;
      case rfb::kEncodingZrle:
        ok = ReadZrle(x, y, w, h);
        break;
      default:
        connection_.Fail("encoding " + std::to_string(encoding) + " was not asked for");
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

bool RfbViewer::ReadRaw(int x, int y, int w, int h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  if (!connection_.ReadExact(pixels.data(), pixels.size() * 4)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  for (int row = 0; row < h; ++row) {
    std::memcpy(At(x, y + row), &pixels[static_cast<size_t>(row) * w], static_cast<size_t>(w) * 4);
  }
  Decoded(x, y, w, h);
  return true;
}

bool RfbViewer::ReadCopyRect(int x, int y, int w, int h) {
  uint8_t source[4];
  if (!connection_.ReadExact(source, 4)) return false;
  const int sx = Be16(source), sy = Be16(source + 2);
  if (sx + w > width_ || sy + h > connection_.height()) {
    connection_.Fail("a copy from outside the screen");
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint32_t> copy(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    std::memcpy(&copy[static_cast<size_t>(row) * w], At(sx, sy + row), static_cast<size_t>(w) * 4);
  }
  for (int row = 0; row < h; ++row) {
    std::memcpy(At(x, y + row), &copy[static_cast<size_t>(row) * w], static_cast<size_t>(w) * 4);
  }
  Decoded(x, y, w, h);
  return true;
}

bool RfbViewer::ReadZrle(int x, int y, int w, int h) {
  uint8_t length_bytes[4];
  if (!connection_.ReadExact(length_bytes, 4)) return false;
  const size_t length = Be32(length_bytes);
  std::vector<uint8_t> data(length);
  if (!connection_.ReadExact(data.data(), length)) return false;
  compressed_.insert(compressed_.end(), data.begin(), data.end());
  // The rectangle's tiles inflate to at most this: a subencoding byte and raw pixels each.
  const size_t tiles =
      static_cast<size_t>((w + kZrleTile - 1) / kZrleTile) * ((h + kZrleTile - 1) / kZrleTile);
  std::vector<uint8_t> plain;
  {
    // Inflate all there is; ZRLE's data for a rectangle ends with a sync flush.
    std::vector<uint8_t> chunk(tiles * (1 + kZrleTile * kZrleTile * 3) + 1024);
    zlib_.next_in = compressed_.data();
    zlib_.avail_in = static_cast<uInt>(compressed_.size());
    zlib_.next_out = chunk.data();
    zlib_.avail_out = static_cast<uInt>(chunk.size());
    const int result = inflate(&zlib_, Z_SYNC_FLUSH);
    if (result != Z_OK && result != Z_BUF_ERROR) {
      connection_.Fail("ZRLE data does not inflate");
      return false;
    }
    plain.assign(chunk.begin(), chunk.begin() + (chunk.size() - zlib_.avail_out));
    compressed_.erase(compressed_.begin(),
                      compressed_.begin() + (compressed_.size() - zlib_.avail_in));
  }
  ByteReader in(plain.data(), plain.size());
  std::lock_guard<std::mutex> hold(lock_);
  for (int ty = y; ty < y + h; ty += kZrleTile) {
    const int th = std::min(kZrleTile, y + h - ty);
    for (int tx = x; tx < x + w; tx += kZrleTile) {
      const int tw = std::min(kZrleTile, x + w - tx);
      uint8_t sub;
      if (!in.Byte(&sub)) break;
      uint32_t palette[128];
      const int palette_size = sub >= 130 ? sub - 128 : (sub >= 2 && sub <= 16 ? sub : 0);
      for (int i = 0; i < palette_size; ++i) {
        if (!in.Cpixel(&palette[i])) goto broken;
      }
      if (sub == 0) {
        for (int row = 0; row < th; ++row) {
          for (int col = 0; col < tw; ++col) {
            if (!in.Cpixel(At(tx + col, ty + row))) goto broken;
          }
        }
      } else if (sub == 1) {
        uint32_t colour;
        if (!in.Cpixel(&colour)) goto broken;
        for (int row = 0; row < th; ++row) std::fill_n(At(tx, ty + row), tw, colour);
      } else if (sub <= 16) {
        const int bits = palette_size <= 2 ? 1 : palette_size <= 4 ? 2 : 4;
        for (int row = 0; row < th; ++row) {
          uint8_t byte = 0;
          int left = 0;
          for (int col = 0; col < tw; ++col) {
            if (left == 0) {
              if (!in.Byte(&byte)) goto broken;
              left = 8;
            }
            left -= bits;
            const int index = (byte >> left) & ((1 << bits) - 1);
            if (index >= palette_size) goto broken;
            *At(tx + col, ty + row) = palette[index];
          }
        }
      } else if (sub == 128 || sub >= 130) {
        size_t done = 0;
        const size_t total = static_cast<size_t>(tw) * th;
        while (done < total) {
          uint32_t colour;
          size_t run = 1;
          if (sub == 128) {
            if (!in.Cpixel(&colour) || !in.RunLength(&run)) goto broken;
          } else {
            uint8_t index;
            if (!in.Byte(&index)) goto broken;
            if (index & 0x80) {
              if (!in.RunLength(&run)) goto broken;
              index &= 0x7f;
            }
            if (index >= palette_size) goto broken;
            colour = palette[index];
          }
          if (run > total - done) goto broken;
          for (size_t i = 0; i < run; ++i, ++done) {
            *At(tx + static_cast<int>(done % tw), ty + static_cast<int>(done / tw)) = colour;
          }
        }
      } else {
        goto broken;
      }
    }
  }
  Decoded(x, y, w, h);
  return true;
broken:
  connection_.Fail("broken ZRLE data");
  return false;
}

}  // namespace duvazedi
