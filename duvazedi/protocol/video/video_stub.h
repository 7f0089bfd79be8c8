// VideoStub receives the host's video packets for one client connection.
//
// Threads: called on the network thread.
#ifndef DUVAZEDI_PROTOCOL_VIDEO_VIDEO_STUB_H_
#define DUVAZEDI_PROTOCOL_VIDEO_VIDEO_STUB_H_

#include "base/callback.h"

namespace duvazedi {

class VideoPacket;

namespace protocol {

class VideoStub {
 public:
  virtual ~VideoStub() = default;

  // Does not take |packet|: the caller keeps it alive until |done| runs. |done|
  // runs exactly once, when the stub no longer needs the packet.
  virtual void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) = 0;

  // Packets queued and not yet sent.
  virtual int GetPendingPackets() = 0;

 protected:
  VideoStub() = default;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_VIDEO_STUB_H_
