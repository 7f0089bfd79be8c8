// A minimal RFB viewer that only counts: it connects to a VNC server, asks for Tight, ZRLE
// and CopyRect, keeps asking for incremental updates and reads each update exactly far
// enough to know where it ends. Nothing is decoded. Runs its own thread.
#ifndef BENCH_DESKTOP_RFB_BYTE_COUNTER_H_
#define BENCH_DESKTOP_RFB_BYTE_COUNTER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/rfb_connection.h"

namespace duvazedi {

class RfbByteCounter {
 public:
  RfbByteCounter() = default;
  RfbByteCounter(const RfbByteCounter&) = delete;
  RfbByteCounter& operator=(const RfbByteCounter&) = delete;
  ~RfbByteCounter();

  // Connects to 127.0.0.1:|port| (retrying for up to |timeout_ms| while the server starts)
  // and does the handshake with security type None. False with error() on failure.
  bool Connect(int port, int timeout_ms);
  // Reads updates on a thread of its own until Stop.
  void Start();
  void Stop();

  // Bytes read from the server since Connect, and complete updates seen.
  int64_t bytes() const { return connection_.bytes(); }
  int64_t updates() const { return updates_.load(); }
  int width() const { return connection_.width(); }
  int height() const { return connection_.height(); }
  // The reason the reader stopped early or could not connect; empty while all is well.
  std::string error() const { return connection_.error(); }

 private:
  bool ReadTightLength(uint32_t* length);
  bool ReadRectangle(int x, int y, int w, int h, int32_t encoding);
  bool ReadTight(int w, int h);
  void Run();

  rfb::Connection connection_;
  std::atomic<int64_t> updates_{0};
  std::thread thread_;
};

}  // namespace duvazedi

#endif  // BENCH_DESKTOP_RFB_BYTE_COUNTER_H_
