/*
 * Records and counts arriving video packets under one lock, and either runs each done closure at
 * once or queues it for the test to release in arrival order. Closures and the packet hook run
 * after the lock is released, so they can call back into the stub.
 */
#include "duvazedi/protocol/video/testing/recording_video_stub.h"

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

RecordingVideoStub::RecordingVideoStub() = default;

RecordingVideoStub::~RecordingVideoStub() = default;

void RecordingVideoStub::set_hold_done(bool hold) {
  base::AutoLock lock(lock_);
  // Turning this off does not run closures already held; those still wait for CompleteOne().
  hold_done_ = hold;
}

void RecordingVideoStub::CompleteOne() {
  base::Closure done;
  {
    base::AutoLock lock(lock_);
    CHECK(!held_.empty());
    done = held_.front();
    held_.pop_front();
  }
  done.Run();
}

std::vector<VideoPacket> RecordingVideoStub::packets() const {
  base::AutoLock lock(lock_);
  return packets_;
}

int64_t RecordingVideoStub::packet_count() const {
  base::AutoLock lock(lock_);
  return packet_count_;
}

int64_t RecordingVideoStub::frame_ends() const {
  base::AutoLock lock(lock_);
  return frame_ends_;
}

int64_t RecordingVideoStub::frames_with_data() const {
  base::AutoLock lock(lock_);
  return frames_with_data_;
}

int64_t RecordingVideoStub::bytes() const {
  base::AutoLock lock(lock_);
  return bytes_;
}

void RecordingVideoStub::ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) {
  bool hold;
  {
    base::AutoLock lock(lock_);
    if (keep_packets_) packets_.push_back(*packet);
    ++packet_count_;
    bytes_ += static_cast<int64_t>(packet->data().size());
    if (packet->flags() & VideoPacket::END_OF_FRAME) {
      ++frame_ends_;
      // Looks only at the packet that ends the frame: data in earlier packets of the same frame
      // does not count here.
      if (!packet->data().empty()) ++frames_with_data_;
    }
    // The choice is copied under the lock, so a concurrent set_hold_done() cannot make this
    // closure both held and run, or neither.
    hold = hold_done_;
    if (hold) held_.push_back(done);
  }
  if (on_packet_) on_packet_(*packet);
  if (!hold) done.Run();
}

int RecordingVideoStub::GetPendingPackets() {
  base::AutoLock lock(lock_);
  return static_cast<int>(held_.size());
}

}  // namespace protocol
}  // namespace duvazedi
