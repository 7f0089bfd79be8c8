/*
 * Puts a single stream channel behind a buffered writer that sends framed packets. Init asks the
 * session for the channel, the session later answers through OnChannelReady, and from then on the
 * buffered writer uses the socket. Close undoes this and also runs from the destructor.
 */
#include "duvazedi/protocol/video/protobuf_video_writer.h"

#include "base/logging.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/session/session.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"

namespace duvazedi {
namespace protocol {

namespace {
const char kVideoChannelName[] = "video";
}  // namespace

ProtobufVideoWriter::ProtobufVideoWriter(scoped_refptr<base::MessageLoopProxy> message_loop)
    : buffered_writer_(base::MakeRefCounted<BufferedSocketWriter>(std::move(message_loop))) {}

ProtobufVideoWriter::~ProtobufVideoWriter() { Close(); }

void ProtobufVideoWriter::Init(Session* session, const InitializedCallback& callback) {
  session_ = session;
  initialized_callback_ = callback;
  // The weak pointer turns a late answer into a no-op once this writer is destroyed.
  session_->CreateStreamChannel(kVideoChannelName, base::Bind(&ProtobufVideoWriter::OnChannelReady,
                                                              weak_factory_.GetWeakPtr()));
}

void ProtobufVideoWriter::OnChannelReady(std::unique_ptr<net::StreamSocket> socket) {
  if (!socket) {
    base::ResetAndRun(initialized_callback_, false);
    return;
  }
  DCHECK(!channel_.get());
  channel_ = std::move(socket);
  // The writer gets a raw pointer, so channel_ has to hold the socket first. The empty callback
  // means a failed write is not reported here.
  buffered_writer_->Init(channel_.get(), BufferedSocketWriter::WriteFailedCallback());
  base::ResetAndRun(initialized_callback_, true);
}

void ProtobufVideoWriter::Close() {
  // The writer must stop touching the channel before the channel goes.
  buffered_writer_->Close();
  channel_.reset();
  if (session_) {
    // Cancelled even if the channel was already delivered; clearing session_ makes a second Close
    // skip this.
    session_->CancelChannelCreation(kVideoChannelName);
    session_ = nullptr;
  }
}

bool ProtobufVideoWriter::is_connected() { return channel_ != nullptr; }

void ProtobufVideoWriter::ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) {
  buffered_writer_->Write(SerializeAndFrameMessage(*packet), done);
}

int ProtobufVideoWriter::GetPendingPackets() { return buffered_writer_->GetBufferChunks(); }

}  // namespace protocol
}  // namespace duvazedi
