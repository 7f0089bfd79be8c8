// RtpWriter packs VP8 data into RTP datagrams (payload type 96, one-byte VP8
// descriptor) and queues them on a datagram socket.
//
// Threads: the network thread, except GetPendingPackets (any thread).
#ifndef DUVAZEDI_PROTOCOL_VIDEO_RTP_WRITER_H_
#define DUVAZEDI_PROTOCOL_VIDEO_RTP_WRITER_H_

#include <cstdint>

#include "duvazedi/base/compound_buffer.h"
#include "duvazedi/protocol/video/rtp_utils.h"
#include "duvazedi/protocol/wire/buffered_socket_writer.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class RtpWriter {
 public:
  static constexpr uint8_t kVp8PayloadType = 96;

  explicit RtpWriter(scoped_refptr<base::MessageLoopProxy> message_loop);
  ~RtpWriter();

  RtpWriter(const RtpWriter&) = delete;
  RtpWriter& operator=(const RtpWriter&) = delete;

  // |rtp_socket| is not owned; Close() before it goes away.
  void Init(net::Socket* rtp_socket);
  void Close();

  // Queues one datagram: RTP header, |vp8_descriptor|, then |payload|. The sequence
  // number is the low 16 bits of a counter that starts at 0.
  void SendPacket(uint32_t timestamp, bool marker, const Vp8Descriptor& vp8_descriptor,
                  const CompoundBuffer& payload);

  int GetPendingPackets();

 private:
  uint32_t packet_number_ = 0;
  scoped_refptr<BufferedDatagramWriter> buffered_rtp_writer_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_RTP_WRITER_H_
