/*
 * Maps a video transport to the class that implements it: stream to protobuf messages, SRTP to RTP
 * datagrams. The new writer has no channels until its Init is called.
 */
#include "duvazedi/protocol/video/video_writer.h"

#include "duvazedi/protocol/video/protobuf_video_writer.h"
#include "duvazedi/protocol/video/rtp_video_writer.h"

namespace duvazedi {
namespace protocol {

VideoWriter::~VideoWriter() = default;

// static
std::unique_ptr<VideoWriter> VideoWriter::Create(scoped_refptr<base::MessageLoopProxy> message_loop,
                                                 const ChannelConfig& video_config) {
  switch (video_config.transport) {
    case ChannelConfig::TRANSPORT_STREAM:
      return std::make_unique<ProtobufVideoWriter>(std::move(message_loop));
    case ChannelConfig::TRANSPORT_SRTP:
      return std::make_unique<RtpVideoWriter>(std::move(message_loop));
    // Callers must check for null: TRANSPORT_DATAGRAM, for one, ends up here.
    default:
      return nullptr;
  }
}

}  // namespace protocol
}  // namespace duvazedi
