// A minimal RFB viewer without a window (RFC 6143, version 3.8, security type None), for
// timing a VNC server as a black box: it asks for ZRLE, CopyRect and Raw in a 32-bit
// true-colour format, keeps one incremental update request outstanding (as viewers do),
// decodes every update into its own frame buffer and can send keys.
//
// A watch times a change: Arm() takes the frame buffer as it is; WaitForChange() then
// answers when the first decoded rectangle differed from it (VisiblyChanged), timed when
// that rectangle was decoded.
//
// Runs its own reading thread between Start and Stop; the other calls come from one other
// thread.
#ifndef BENCH_SUPPORT_RFB_VIEWER_H_
#define BENCH_SUPPORT_RFB_VIEWER_H_

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/rfb_connection.h"

namespace duvazedi {

// Whether |after| differs visibly from |before| over the same pixels (0xXXRRGGBB): at least
// two pixels with a colour channel more than 40 apart. Lossy noise stays under it; a typed
// character's strokes do not, even shrunk to half size.
bool VisiblyChanged(const uint32_t* before, const uint32_t* after, size_t pixels,
                    size_t before_stride, size_t after_stride, int rows);

class RfbViewer {
 public:
  using Clock = std::chrono::steady_clock;

  RfbViewer() = default;
  RfbViewer(const RfbViewer&) = delete;
  RfbViewer& operator=(const RfbViewer&) = delete;
  ~RfbViewer();

  // Connects to 127.0.0.1:|port|, retrying for up to |timeout_ms| while the server
  // starts, and does the handshake. False with error() on failure.
  bool Connect(int port, int timeout_ms);
  void Start();
  void Stop();

  // An X keysym going down or up.
  bool SendKey(uint32_t keysym, bool down);

  void Arm();
  // When the change after Arm() was decoded, or nullopt after |timeout_ms|.
  std::optional<Clock::time_point> WaitForChange(int timeout_ms);
  int width() const { return connection_.width(); }
  int height() const { return connection_.height(); }
  std::string error() const { return connection_.error(); }

 private:
  bool ReadUpdate();
  bool ReadRaw(int x, int y, int w, int h);
  bool ReadCopyRect(int x, int y, int w, int h);
  bool ReadZrle(int x, int y, int w, int h);
  // Under the lock: the rectangle was decoded; checks an armed watch against it.
  void Decoded(int x, int y, int w, int h);
  void Run();
  uint32_t* At(int x, int y) { return &frame_[static_cast<size_t>(y) * width_ + x]; }

  rfb::Connection connection_;
  int width_ = 0;
  std::thread thread_;

  // ZRLE's one zlib stream for the whole connection, and what it has not inflated yet.
  z_stream zlib_ = {};
  bool zlib_ready_ = false;
  std::vector<uint8_t> compressed_;

  mutable std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::vector<uint32_t> frame_;
  std::vector<uint32_t> baseline_;
  bool armed_ = false;
  std::optional<Clock::time_point> change_at_;
  bool ended_ = false;  // the reading thread is done
};

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_RFB_VIEWER_H_
