// A VideoStub for tests and benchmarks: keeps a copy of each packet that arrives (or only
// counts them), and runs each packet's done closure at once or when the test says.
//
// Threads: packets may arrive on any thread; the accessors may be called from any other.
#ifndef DUVAZEDI_PROTOCOL_VIDEO_TESTING_RECORDING_VIDEO_STUB_H_
#define DUVAZEDI_PROTOCOL_VIDEO_TESTING_RECORDING_VIDEO_STUB_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/callback.h"
#include "base/lock.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/video/video_stub.h"

namespace duvazedi {
namespace protocol {

class RecordingVideoStub : public VideoStub {
 public:
  RecordingVideoStub();
  RecordingVideoStub(const RecordingVideoStub&) = delete;
  RecordingVideoStub& operator=(const RecordingVideoStub&) = delete;
  ~RecordingVideoStub() override;

  // Runs for each packet as it arrives, on the thread it arrives on and before its done
  // closure (a decoder, a wake-up). Set it before packets come.
  void set_on_packet(std::function<void(const VideoPacket&)> on_packet) {
    on_packet_ = std::move(on_packet);
  }
  // Keeps only the counts, not the packets (benchmarks).
  void set_keep_packets(bool keep) { keep_packets_ = keep; }
  // Holds each done closure until CompleteOne() instead of running it at once: a client
  // that has not finished with the packet yet.
  void set_hold_done(bool hold);
  // Runs the oldest held done closure; there must be one.
  void CompleteOne();

  std::vector<VideoPacket> packets() const;
  int64_t packet_count() const;
  // Packets that end a frame, and those of them that carry data (an empty one only closes
  // a frame whose rectangles came before).
  int64_t frame_ends() const;
  int64_t frames_with_data() const;
  int64_t bytes() const;

  // VideoStub:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override;
  // The done closures held.
  int GetPendingPackets() override;

 private:
  std::function<void(const VideoPacket&)> on_packet_;
  bool keep_packets_ = true;
  mutable base::Lock lock_;
  bool hold_done_ = false;            // guarded by lock_
  std::deque<base::Closure> held_;    // guarded by lock_
  std::vector<VideoPacket> packets_;  // guarded by lock_
  int64_t packet_count_ = 0;          // guarded by lock_
  int64_t frame_ends_ = 0;            // guarded by lock_
  int64_t frames_with_data_ = 0;      // guarded by lock_
  int64_t bytes_ = 0;                 // guarded by lock_
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_TESTING_RECORDING_VIDEO_STUB_H_
