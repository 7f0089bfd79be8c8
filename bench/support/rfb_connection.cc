#include "bench/support/rfb_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace duvazedi {
namespace rfb {

namespace {

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

void Connection::Fail(const std::string& error) {
  std::lock_guard<std::mutex> hold(error_lock_);
  if (error_.empty()) error_ = error;
}

std::string Connection::error() const {
  std::lock_guard<std::mutex> hold(error_lock_);
  return error_;
}

void Connection::Shutdown() {
  stopping_ = true;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool Connection::ReadExact(void* data, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = read(fd_, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (!stopping_) Fail(got == 0 ? "the VNC server closed the connection" : strerror(errno));
      return false;
    }
    bytes_ += got;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool Connection::Skip(size_t size) {
  uint8_t buffer[16384];
  while (size > 0) {
    const size_t chunk = size < sizeof(buffer) ? size : sizeof(buffer);
    if (!ReadExact(buffer, chunk)) return false;
    size -= chunk;
  }
  return true;
}

bool Connection::WriteAll(const void* data, size_t size) {
  std::lock_guard<std::mutex> hold(write_lock_);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = write(fd_, in, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (!stopping_) Fail(std::string("cannot write to the VNC server: ") + strerror(errno));
      return false;
    }
    in += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool Connection::Connect(int port, int timeout_ms, const std::vector<int32_t>& encodings,
                         bool set_pixel_format) {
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
  const int one = 1;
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
    Fail("the VNC server does not offer security type None (start it with -SecurityTypes None)");
    return false;
  }
  const uint8_t none = 1;
  uint8_t result[4];
  if (!WriteAll(&none, 1) || !ReadExact(result, 4)) return false;
  if (Be32(result) != 0) {
    Fail("the VNC server rejected security type None");
    return false;
  }
  const uint8_t shared = 1;
  uint8_t init[24];
  if (!WriteAll(&shared, 1) || !ReadExact(init, sizeof(init))) return false;
  width_ = Be16(init);
  height_ = Be16(init + 2);
  const uint8_t bits_per_pixel = init[4], depth = init[5], true_colour = init[7];
  if (!set_pixel_format && (bits_per_pixel != 32 || depth != 24 || !true_colour)) {
    Fail("the VNC server's pixel format is not 32-bit true colour of depth 24");
    return false;
  }
  if (!Skip(Be32(init + 20))) return false;  // the desktop name

  if (set_pixel_format) {
    uint8_t format[20] = {0};
    format[4] = 32;  // bits per pixel
    format[5] = 24;  // depth
    format[6] = 0;   // little endian
    format[7] = 1;   // true colour
    PutBe16(format + 8, 255);
    PutBe16(format + 10, 255);
    PutBe16(format + 12, 255);
    format[14] = 16;  // red shift
    format[15] = 8;
    format[16] = 0;
    if (!WriteAll(format, sizeof(format))) return false;
  }
  std::vector<uint8_t> set_encodings(4 + 4 * encodings.size());
  set_encodings[0] = 2;
  PutBe16(set_encodings.data() + 2, static_cast<uint16_t>(encodings.size()));
  for (size_t i = 0; i < encodings.size(); ++i) {
    PutBe32(set_encodings.data() + 4 + 4 * i, static_cast<uint32_t>(encodings[i]));
  }
  return WriteAll(set_encodings.data(), set_encodings.size()) && RequestUpdate(false);
}

bool Connection::RequestUpdate(bool incremental) {
  uint8_t request[10] = {3, static_cast<uint8_t>(incremental ? 1 : 0)};
  PutBe16(request + 6, static_cast<uint16_t>(width_));
  PutBe16(request + 8, static_cast<uint16_t>(height_));
  return WriteAll(request, sizeof(request));
}

bool Connection::SendKey(uint32_t keysym, bool down) {
  uint8_t event[8] = {4, static_cast<uint8_t>(down ? 1 : 0)};
  PutBe32(event + 4, keysym);
  return WriteAll(event, sizeof(event));
}

bool Connection::SkipMessage(uint8_t type) {
  switch (type) {
    case 1: {  // SetColourMapEntries
      uint8_t header[5];
      return ReadExact(header, 5) && Skip(static_cast<size_t>(Be16(header + 3)) * 6);
    }
    case 2:  // Bell
      return true;
    case 3: {  // ServerCutText
      uint8_t header[7];
      return ReadExact(header, 7) && Skip(Be32(header + 3));
    }
    default:
      Fail("unexpected RFB message " + std::to_string(type));
      return false;
  }
}

}  // namespace rfb
}  // namespace duvazedi
