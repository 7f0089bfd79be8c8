// RtpVideoWriter cuts the VP8 data of each VideoPacket into RTP datagrams of at
// most kMtu data bytes on the datagram channel "videortp". It also opens the RTCP
// channel "videortpc", which it never reads or writes, so that both exist.
#ifndef DUVAZEDI_PROTOCOL_VIDEO_RTP_VIDEO_WRITER_H_
#define DUVAZEDI_PROTOCOL_VIDEO_RTP_VIDEO_WRITER_H_

#include <memory>

#include "base/weak_ptr.h"
#include "duvazedi/protocol/video/rtp_writer.h"
#include "duvazedi/protocol/video/video_writer.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class RtpVideoWriter : public VideoWriter {
 public:
  // VP8 data bytes per datagram.
  static constexpr int kMtu = 1200;

  explicit RtpVideoWriter(scoped_refptr<base::MessageLoopProxy> message_loop);
  ~RtpVideoWriter() override;

  // VideoWriter:
  void Init(Session* session, const InitializedCallback& callback) override;
  void Close() override;
  bool is_connected() override;

  // VideoStub. A packet without data (the "nothing changed" packet) sends nothing;
  // a packet with data in another encoding than VP8 is dropped with an error. In
  // every case |done| runs before this returns: the datagrams are queued.
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override;
  int GetPendingPackets() override;

 private:
  void OnChannelReady(bool rtp, std::unique_ptr<net::Socket> socket);

  Session* session_ = nullptr;
  bool initialized_ = false;
  InitializedCallback initialized_callback_;
  std::unique_ptr<net::Socket> rtp_channel_;
  RtpWriter rtp_writer_;
  std::unique_ptr<net::Socket> rtcp_channel_;

  base::WeakPtrFactory<RtpVideoWriter> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_RTP_VIDEO_WRITER_H_
