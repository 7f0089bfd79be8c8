#include "bench/support/rfb_viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace duvazedi {

namespace {

constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingZrle = 16;
constexpr int kZrleTile = 64;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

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
  if (fd_ >= 0) close(fd_);
  if (zlib_ready_) inflateEnd(&zlib_);
}

std::string RfbViewer::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void RfbViewer::Fail(const std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  if (error_.empty()) error_ = error;
  changed_.notify_all();
}

bool RfbViewer::ReadExact(void* data, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = read(fd_, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (!stop_) Fail(got == 0 ? "the VNC server closed the connection" : strerror(errno));
      return false;
    }
    bytes_ += got;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool RfbViewer::WriteAll(const void* data, size_t size) {
  std::lock_guard<std::mutex> hold(write_lock_);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = write(fd_, in, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (!stop_) Fail(std::string("write to the VNC server: ") + strerror(errno));
      return false;
    }
    in += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool RfbViewer::Connect(int port, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    close(fd_);
    fd_ = -1;
    if (Clock::now() > deadline) {
      Fail("cannot connect to the VNC server on port " + std::to_string(port));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  char version[12];
  if (!ReadExact(version, sizeof(version))) return false;
  if (std::memcmp(version, "RFB 003.", 8) != 0) {
    Fail("not an RFB server");
    return false;
  }
  if (!WriteAll("RFB 003.008\n", 12)) return false;
  uint8_t count;
  if (!ReadExact(&count, 1)) return false;
  if (count == 0) {
    Fail("the VNC server refused the connection");
    return false;
  }
  std::vector<uint8_t> types(count);
  if (!ReadExact(types.data(), count)) return false;
  bool none = false;
  for (uint8_t type : types) none |= type == 1;
  if (!none) {
    Fail("the VNC server wants authentication (start it with -SecurityTypes None)");
    return false;
  }
  const uint8_t chosen = 1;
  uint8_t result[4];
  if (!WriteAll(&chosen, 1) || !ReadExact(result, 4)) return false;
  if (Be32(result) != 0) {
    Fail("the VNC server refused security type None");
    return false;
  }
  const uint8_t shared = 1;
  uint8_t init[24];
  if (!WriteAll(&shared, 1) || !ReadExact(init, sizeof(init))) return false;
  width_ = Be16(init);
  height_ = Be16(init + 2);
  std::vector<char> name(Be32(init + 20));
  if (!ReadExact(name.data(), name.size())) return false;
  frame_.assign(static_cast<size_t>(width_) * height_, 0);

  // 32 bits per pixel, depth 24, little endian, true colour: 0x00RRGGBB words.
  uint8_t format[20] = {0};
  format[4] = 32;
  format[5] = 24;
  format[6] = 0;
  format[7] = 1;
  PutBe16(format + 8, 255);
  PutBe16(format + 10, 255);
  PutBe16(format + 12, 255);
  format[14] = 16;
  format[15] = 8;
  format[16] = 0;
  const int32_t encodings[] = {kEncodingZrle, kEncodingCopyRect, kEncodingRaw};
  uint8_t set_encodings[4 + 4 * 3] = {2, 0};
  PutBe16(set_encodings + 2, 3);
  for (int i = 0; i < 3; ++i) {
    PutBe32(set_encodings + 4 + 4 * i, static_cast<uint32_t>(encodings[i]));
  }
  if (inflateInit(&zlib_) != Z_OK) {
    Fail("zlib");
    return false;
  }
  zlib_ready_ = true;
  return WriteAll(format, sizeof(format)) && WriteAll(set_encodings, sizeof(set_encodings)) &&
         RequestUpdate(false);
}

bool RfbViewer::RequestUpdate(bool incremental) {
  uint8_t request[10] = {3, static_cast<uint8_t>(incremental ? 1 : 0)};
  PutBe16(request + 6, static_cast<uint16_t>(width_));
  PutBe16(request + 8, static_cast<uint16_t>(height_));
  return WriteAll(request, sizeof(request));
}

bool RfbViewer::SendKey(uint32_t keysym, bool down) {
  uint8_t event[8] = {4, static_cast<uint8_t>(down ? 1 : 0)};
  PutBe32(event + 4, keysym);
  return WriteAll(event, sizeof(event));
}

void RfbViewer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void RfbViewer::Stop() {
  stop_ = true;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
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
                    [this] { return change_at_.has_value() || !error_.empty(); });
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
  while (!stop_) {
    uint8_t type;
    if (!ReadExact(&type, 1)) return;
    switch (type) {
      case 0:  // FramebufferUpdate
        if (!ReadUpdate() || !RequestUpdate(true)) return;
        break;
      case 1: {  // SetColourMapEntries: not in a true-colour format, but skip it
        uint8_t head[5];
        if (!ReadExact(head, 5)) return;
        std::vector<uint8_t> colours(static_cast<size_t>(Be16(head + 3)) * 6);
        if (!ReadExact(colours.data(), colours.size())) return;
        break;
      }
      case 2:  // Bell
        break;
      case 3: {  // ServerCutText
        uint8_t head[7];
        if (!ReadExact(head, 7)) return;
        std::vector<uint8_t> text(Be32(head + 3));
        if (!ReadExact(text.data(), text.size())) return;
        break;
      }
      default:
        Fail("unknown message " + std::to_string(type) + " from the VNC server");
        return;
    }
  }
}

bool RfbViewer::ReadUpdate() {
  uint8_t head[3];
  if (!ReadExact(head, 3)) return false;
  const int rects = Be16(head + 1);
  for (int i = 0; i < rects; ++i) {
    uint8_t r[12];
    if (!ReadExact(r, 12)) return false;
    const int x = Be16(r), y = Be16(r + 2), w = Be16(r + 4), h = Be16(r + 6);
    const int32_t encoding = static_cast<int32_t>(Be32(r + 8));
    if (x + w > width_ || y + h > height_) {
      Fail("a rectangle outside the screen");
      return false;
    }
    bool ok = false;
    switch (encoding) {
      case kEncodingRaw:
        ok = ReadRaw(x, y, w, h);
        break;
      case kEncodingCopyRect:
        ok = ReadCopyRect(x, y, w, h);
        break;
      case kEncodingZrle:
        ok = ReadZrle(x, y, w, h);
        break;
      default:
        Fail("encoding " + std::to_string(encoding) + " was not asked for");
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

bool RfbViewer::ReadRaw(int x, int y, int w, int h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  if (!ReadExact(pixels.data(), pixels.size() * 4)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  for (int row = 0; row < h; ++row) {
    std::memcpy(At(x, y + row), &pixels[static_cast<size_t>(row) * w], static_cast<size_t>(w) * 4);
  }
  Decoded(x, y, w, h);
  return true;
}

bool RfbViewer::ReadCopyRect(int x, int y, int w, int h) {
  uint8_t source[4];
  if (!ReadExact(source, 4)) return false;
  const int sx = Be16(source), sy = Be16(source + 2);
  if (sx + w > width_ || sy + h > height_) {
    Fail("a copy from outside the screen");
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
  if (!ReadExact(length_bytes, 4)) return false;
  const size_t length = Be32(length_bytes);
  std::vector<uint8_t> data(length);
  if (!ReadExact(data.data(), length)) return false;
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
      Fail("ZRLE data does not inflate");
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
  error_ = error_.empty() ? "broken ZRLE data" : error_;
  changed_.notify_all();
  return false;
}

}  // namespace duvazedi
