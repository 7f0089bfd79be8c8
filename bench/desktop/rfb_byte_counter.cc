#include "bench/desktop/rfb_byte_counter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace duvazedi {

namespace {

// Encodings asked for, in order of preference.
constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingTight = 7;
constexpr int32_t kEncodingZrle = 16;
constexpr int32_t kEncodingLastRect = -224;
constexpr int32_t kEncodingDesktopSize = -223;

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

}  // namespace

RfbByteCounter::~RfbByteCounter() {
  Stop();
  if (fd_ >= 0) close(fd_);
}

std::string RfbByteCounter::error() const {
  std::lock_guard<std::mutex> hold(error_lock_);
  return error_;
}

void RfbByteCounter::Fail(const std::string& error) {
  std::lock_guard<std::mutex> hold(error_lock_);
  if (error_.empty()) error_ = error;
}

bool RfbByteCounter::ReadExact(void* data, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t got = read(fd_, out, size);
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

bool RfbByteCounter::Skip(size_t size) {
  uint8_t buffer[16384];
  while (size > 0) {
    size_t chunk = size < sizeof(buffer) ? size : sizeof(buffer);
    if (!ReadExact(buffer, chunk)) return false;
    size -= chunk;
  }
  return true;
}

bool RfbByteCounter::WriteAll(const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t put = write(fd_, in, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (!stop_) Fail(std::string("cannot write to the VNC server: ") + strerror(errno));
      return false;
    }
    in += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool RfbByteCounter::Connect(int port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    close(fd_);
    fd_ = -1;
    if (std::chrono::steady_clock::now() > deadline) {
      Fail("no VNC server on port " + std::to_string(port));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  char version[12];
  if (!ReadExact(version, sizeof(version))) return false;
  if (std::memcmp(version, "RFB 003.", 8) != 0) {
    Fail("not an RFB server");
    return false;
  }
  if (!WriteAll("RFB 003.008\n", 12)) return false;
  uint8_t count = 0;
  if (!ReadExact(&count, 1)) return false;
  if (count == 0) {
    Fail("the VNC server refused the connection");
    return false;
  }
  std::vector<uint8_t> types(count);
  if (!ReadExact(types.data(), count)) return false;
  bool has_none = false;
  for (uint8_t type : types) has_none |= type == 1;
  if (!has_none) {
    Fail("the VNC server does not offer security type None");
    return false;
  }
  const uint8_t none = 1;
  if (!WriteAll(&none, 1)) return false;
  uint8_t result[4];
  if (!ReadExact(result, 4)) return false;
  if (Be32(result) != 0) {
    Fail("the VNC server rejected security type None");
    return false;
  }
  const uint8_t shared = 1;
  if (!WriteAll(&shared, 1)) return false;
  uint8_t init[24];
  if (!ReadExact(init, sizeof(init))) return false;
  width_ = Be16(init);
  height_ = Be16(init + 2);
  const uint8_t bits_per_pixel = init[4], depth = init[5], true_colour = init[7];
  if (bits_per_pixel != 32 || depth != 24 || !true_colour) {
    Fail("the VNC server's pixel format is not 32-bit true colour of depth 24");
    return false;
  }
  if (!Skip(Be32(init + 20))) return false;  // the desktop name

  const int32_t encodings[] = {kEncodingTight, kEncodingZrle,     kEncodingCopyRect,
                               kEncodingRaw,   kEncodingLastRect, kEncodingDesktopSize};
  uint8_t set_encodings[4 + 4 * std::size(encodings)] = {2, 0};
  PutBe16(set_encodings + 2, static_cast<uint16_t>(std::size(encodings)));
  for (size_t i = 0; i < std::size(encodings); ++i) {
    PutBe32(set_encodings + 4 + 4 * i, static_cast<uint32_t>(encodings[i]));
  }
  return WriteAll(set_encodings, sizeof(set_encodings)) && RequestUpdate(false);
}

bool RfbByteCounter::RequestUpdate(bool incremental) {
  uint8_t request[10] = {3, static_cast<uint8_t>(incremental ? 1 : 0)};
  PutBe16(request + 6, static_cast<uint16_t>(width_));
  PutBe16(request + 8, static_cast<uint16_t>(height_));
  return WriteAll(request, sizeof(request));
}

void RfbByteCounter::Start() {
  thread_ = std::thread([this] { Run(); });
}

void RfbByteCounter::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  thread_.join();
}

bool RfbByteCounter::ReadTightLength(uint32_t* length) {
  *length = 0;
  for (int i = 0; i < 3; ++i) {
    uint8_t byte;
    if (!ReadExact(&byte, 1)) return false;
    *length |= static_cast<uint32_t>(byte & (i < 2 ? 0x7f : 0xff)) << (7 * i);
    if (i < 2 && !(byte & 0x80)) break;
  }
  return true;
}

bool RfbByteCounter::ReadTight(int w, int h) {
  // Pixels travel as three bytes when the format is 32-bit depth 24.
  constexpr int kTightPixel = 3;
  uint8_t control;
  if (!ReadExact(&control, 1)) return false;
  const int kind = control >> 4;
  if (kind == 8) return Skip(kTightPixel);  // fill
  uint32_t length;
  if (kind == 9) return ReadTightLength(&length) && Skip(length);  // JPEG
  if (kind > 9) {
    Fail("unknown Tight compression " + std::to_string(kind));
    return false;
  }
  size_t row_bytes = static_cast<size_t>(w) * kTightPixel;
  if (kind & 4) {  // an explicit filter follows
    uint8_t filter;
    if (!ReadExact(&filter, 1)) return false;
    if (filter == 1) {  // palette
      uint8_t colours_less_one;
      if (!ReadExact(&colours_less_one, 1)) return false;
      const int colours = colours_less_one + 1;
      if (!Skip(static_cast<size_t>(colours) * kTightPixel)) return false;
      row_bytes = colours <= 2 ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w);
    } else if (filter != 0 && filter != 2) {
      Fail("unknown Tight filter " + std::to_string(filter));
      return false;
    }
  }
  const size_t raw = row_bytes * static_cast<size_t>(h);
  if (raw < 12) return Skip(raw);
  return ReadTightLength(&length) && Skip(length);
}

bool RfbByteCounter::ReadRectangle(int x, int y, int w, int h, int32_t encoding) {
  switch (encoding) {
    case kEncodingRaw:
      return Skip(static_cast<size_t>(w) * h * 4);
    case kEncodingCopyRect:
      return Skip(4);
    case kEncodingTight:
      return ReadTight(w, h);
    case kEncodingZrle: {
      uint8_t length[4];
      return ReadExact(length, 4) && Skip(Be32(length));
    }
    case kEncodingDesktopSize:
      width_ = w;
      height_ = h;
      return true;
    default:
      Fail("unexpected RFB encoding " + std::to_string(encoding));
      return false;
  }
}

void RfbByteCounter::Run() {
  while (!stop_) {
    uint8_t type;
    if (!ReadExact(&type, 1)) return;
    if (type == 0) {  // FramebufferUpdate
      uint8_t header[3];
      if (!ReadExact(header, 3)) return;
      const int rects = Be16(header + 1);
      for (int i = 0; i < rects; ++i) {
        uint8_t rect[12];
        if (!ReadExact(rect, 12)) return;
        const int32_t encoding = static_cast<int32_t>(Be32(rect + 8));
        if (encoding == kEncodingLastRect) break;
        if (!ReadRectangle(Be16(rect), Be16(rect + 2), Be16(rect + 4), Be16(rect + 6), encoding)) {
          return;
        }
      }
      ++updates_;
      if (!RequestUpdate(true)) return;
    } else if (type == 1) {  // SetColourMapEntries
      uint8_t header[5];
      if (!ReadExact(header, 5) || !Skip(static_cast<size_t>(Be16(header + 3)) * 6)) return;
    } else if (type == 2) {  // Bell
    } else if (type == 3) {  // ServerCutText
      uint8_t header[7];
      if (!ReadExact(header, 7) || !Skip(Be32(header + 3))) return;
    } else {
      Fail("unexpected RFB message " + std::to_string(type));
      return;
    }
  }
}

}  // namespace duvazedi
