// ProtobufVideoWriter sends each VideoPacket, serialised and framed, on the stream
// channel "video".
#ifndef DUVAZEDI_PROTOCOL_VIDEO_PROTOBUF_VIDEO_WRITER_H_
#define DUVAZEDI_PROTOCOL_VIDEO_PROTOBUF_VIDEO_WRITER_H_

#include <memory>

#include "base/weak_ptr.h"
#include "duvazedi/protocol/video/video_writer.h"
#include "duvazedi/protocol/wire/buffered_socket_writer.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

// Init sets session_ and the callback, OnChannelReady fills channel_, and Close clears channel_
// and session_.
class ProtobufVideoWriter : public VideoWriter {
 public:
  explicit ProtobufVideoWriter(scoped_refptr<base::MessageLoopProxy> message_loop);
  ~ProtobufVideoWriter() override;

  // VideoWriter:
  void Init(Session* session, const InitializedCallback& callback) override;
  void Close() override;
  bool is_connected() override;

  // VideoStub:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override;
  int GetPendingPackets() override;

 private:
  void OnChannelReady(std::unique_ptr<net::StreamSocket> socket);

  // Not owned; null before Init and after Close.
  Session* session_ = nullptr;
  InitializedCallback initialized_callback_;
  std::unique_ptr<net::StreamSocket> channel_;
  // Reference counted, so it may outlive this object, while the socket it is given belongs to
  // channel_.
  scoped_refptr<BufferedSocketWriter> buffered_writer_;

  // Last member, so it is destroyed first and outstanding weak pointers die before the other
  // members.
  base::WeakPtrFactory<ProtobufVideoWriter> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_PROTOBUF_VIDEO_WRITER_H_
