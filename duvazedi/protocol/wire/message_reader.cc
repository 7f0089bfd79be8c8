#include "duvazedi/protocol/wire/message_reader.h"

#include <vector>

#include "net/net_errors.h"

namespace duvazedi {
namespace protocol {

MessageReader::MessageReader() = default;

MessageReader::~MessageReader() = default;

void MessageReader::Init(net::Socket* socket, const MessageReceivedCallback& callback) {
  CHECK(socket);
  CHECK(!callback.is_null());
  socket_ = socket;
  message_received_callback_ = callback;
  DoRead();
}

void MessageReader::StopReading() {
  stopped_by_owner_ = true;
  closed_ = true;
  socket_ = nullptr;
}

void MessageReader::DoRead() {
  if (in_read_loop_) return;
  // The consumer may drop its references while it handles a message.
  scoped_refptr<MessageReader> self(this);
  in_read_loop_ = true;
  // Only one read at a time, and none while the consumer still holds messages.
  while (!closed_ && !read_pending_ && pending_messages_ == 0) {
    read_buffer_ = base::MakeRefCounted<net::IOBuffer>(kReadBufferSize);
    int result =
        socket_->Read(read_buffer_.get(), kReadBufferSize,
                      base::Bind(&MessageReader::OnRead, scoped_refptr<MessageReader>(this)));
    HandleReadResult(result);
  }
  in_read_loop_ = false;
}

void MessageReader::OnRead(int result) {
  scoped_refptr<MessageReader> self(this);
  DCHECK(read_pending_);
  read_pending_ = false;
  if (closed_) return;
  in_read_loop_ = true;
  HandleReadResult(result);
  in_read_loop_ = false;
  DoRead();
}

void MessageReader::HandleReadResult(int result) {
  if (closed_) return;
  if (result > 0) {
    OnDataReceived(read_buffer_.get(), result);
  } else if (result == net::ERR_IO_PENDING) {
    read_pending_ = true;
  } else if (result == 0 || result == net::ERR_CONNECTION_CLOSED) {
    // 0 is the orderly end of stream of net::Socket; both end the channel.
    CloseWithError(net::ERR_CONNECTION_CLOSED);
  } else {
    LOG(ERROR) << "Read() returned error " << result;
    // Reissuing reads after an error would spin; the channel is dead.
    CloseWithError(result);
  }
}

void MessageReader::OnDataReceived(net::IOBuffer* data, int data_size) {
  message_decoder_.AddData(data, data_size);

  // Take every whole message out first, so that the pending count is right before
  // the consumer sees the first one (it may finish it synchronously).
  std::vector<std::shared_ptr<CompoundBuffer>> new_messages;
  while (std::unique_ptr<CompoundBuffer> buffer = message_decoder_.GetNextMessage()) {
    new_messages.push_back(std::move(buffer));
  }

  if (message_decoder_.failed()) {
    LOG(ERROR) << "Received a frame with invalid length " << message_decoder_.bad_length()
               << " (the limit is " << MessageDecoder::kMaxMessageSize
               << " bytes); closing the channel.";
    CloseWithError(net::ERR_MSG_TOO_BIG);
  }

  pending_messages_ += static_cast<int>(new_messages.size());

  scoped_refptr<base::MessageLoopProxy> loop = base::MessageLoopProxy::current();
  for (const std::shared_ptr<CompoundBuffer>& message : new_messages) {
    base::Closure done = base::Bind(&MessageReader::OnMessageDone,
                                    scoped_refptr<MessageReader>(this), message, loop);
    message_received_callback_.Run(message.get(), done);
  }
}

void MessageReader::OnMessageDone(const std::shared_ptr<CompoundBuffer>& message,
                                  const scoped_refptr<base::MessageLoopProxy>& message_loop) {
  if (!message_loop->BelongsToCurrentThread()) {
    message_loop->PostTask("duvazedi::protocol::MessageReader::OnMessageDone",
                           base::Bind(&MessageReader::OnMessageDone,
                                      scoped_refptr<MessageReader>(this), message, message_loop));
    return;
  }
  ProcessDoneEvent();
}

void MessageReader::ProcessDoneEvent() {
  DCHECK(pending_messages_ > 0);
  --pending_messages_;
  DoRead();
}

void MessageReader::CloseWithError(int error) {
  closed_ = true;
  if (closed_callback_.is_null()) return;
  // From a task: the owner may destroy the socket, which is inside its own callback now.
  base::MessageLoopProxy::current()->PostTask(
      "duvazedi::protocol::MessageReader::NotifyClosed",
      base::Bind(&MessageReader::NotifyClosed, scoped_refptr<MessageReader>(this), error));
}

void MessageReader::NotifyClosed(int error) {
  if (stopped_by_owner_ || closed_callback_.is_null()) return;
  base::ResetAndRun(closed_callback_, error);
}

}  // namespace protocol
}  // namespace duvazedi
