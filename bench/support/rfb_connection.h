// The viewer's side of an RFB connection (RFC 6143, version 3.8, security type None), for
// the benchmarks' VNC readers (a decoding viewer, a byte counter): the handshake to the
// server's init and the first update request, reads and writes that count and end cleanly
// when stopped, and the messages every reader sends and skips. Reads come from one thread;
// writes may come from another.
#ifndef BENCH_SUPPORT_RFB_CONNECTION_H_
#define BENCH_SUPPORT_RFB_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace duvazedi {
namespace rfb {

constexpr int32_t kEncodingRaw = 0;
constexpr int32_t kEncodingCopyRect = 1;
constexpr int32_t kEncodingTight = 7;
constexpr int32_t kEncodingZrle = 16;
constexpr int32_t kEncodingLastRect = -224;
constexpr int32_t kEncodingDesktopSize = -223;

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Connects to 127.0.0.1:|port|, retrying for up to |timeout_ms| while the server starts;
  // does the handshake; with |set_pixel_format| asks for 32-bit little-endian true colour
  // (0x00RRGGBB), else requires that the server's own format is such; asks for |encodings|
  // and a full update. False with error() on failure.
  bool Connect(int port, int timeout_ms, const std::vector<int32_t>& encodings,
               bool set_pixel_format);

  bool ReadExact(void* data, size_t size);
  bool Skip(size_t size);
  bool WriteAll(const void* data, size_t size);
  bool RequestUpdate(bool incremental);
  bool SendKey(uint32_t keysym, bool down);
  // Reads a message other than FramebufferUpdate (whose type byte was read) to its end.
  bool SkipMessage(uint8_t type);
  // Any thread: ends the reads and writes in progress; what fails from then on is no error.
  void Shutdown();

  void Fail(const std::string& error);
  std::string error() const;
  int width() const { return width_; }
  int height() const { return height_; }
  void set_size(int width, int height) {
    width_ = width;
    height_ = height;
  }
  // Bytes read from the server since Connect.
  int64_t bytes() const { return bytes_.load(); }

 private:
  int fd_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> bytes_{0};
  std::mutex write_lock_;
  mutable std::mutex error_lock_;
  std::string error_;
};

}  // namespace rfb
}  // namespace duvazedi

#endif  // BENCH_SUPPORT_RFB_CONNECTION_H_
