#include "duvazedi/protocol/wire/message_reader.h"

#include <utility>

#include "net/net_errors.h"

namespace duvazedi {
namespace protocol {

MessageReader::MessageReader(int max_message_size) : message_decoder_(max_message_size) {}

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
  ReleaseBuffers();
}

void MessageReader::ReleaseBuffers() {
  // Done closures still in flight keep the reader alive; an unfinished frame must not
  // stay with it.
  message_decoder_.Clear();
  undelivered_.clear();
  read_buffer_ = nullptr;
  read_buffer_used_ = 0;
}

void MessageReader::DoRead() {
  if (in_read_loop_) return;
  // The consumer may drop its references while it handles a message.
  scoped_refptr<MessageReader> self(this);
  in_read_loop_ = true;
  // Only one read at a time, and none while the consumer still holds messages or has
  // messages to come.
  while (!closed_ && !read_pending_ && pending_messages_ == 0 && undelivered_.empty()) {
    // The bytes already read stay where they are (messages and the decoder share them);
    // the next read goes into the room behind them while there is enough of it.
    if (!read_buffer_ || kReadBufferSize - read_buffer_used_ < kMinReadSize) {
      read_buffer_ = base::MakeRefCounted<net::IOBuffer>(kReadBufferSize);
      read_buffer_used_ = 0;
    }
    auto room = base::MakeRefCounted<net::DrainableIOBuffer>(read_buffer_, kReadBufferSize);
    room->SetOffset(read_buffer_used_);
    int result =
        socket_->Read(room.get(), static_cast<int>(room->BytesRemaining()),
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
    const char* start = read_buffer_->data() + read_buffer_used_;
    read_buffer_used_ += result;
    OnDataReceived(read_buffer_.get(), start, result);
  } else if (result == net::ERR_IO_PENDING) {
    read_pending_ = true;
  } else if (result == 0 || result == net::ERR_CONNECTION_CLOSED) {
    // 0 is the orderly end of stream of net::Socket; both end the channel.
    CloseWithError(net::ERR_CONNECTION_CLOSED);
  } else if (result == net::ERR_CONNECTION_RESET) {
    // A peer that closes its end of the stream channel resets it: that is how every
    // session ends, not a fault. The owner still hears why.
    VLOG(1) << "The peer closed the channel";
    CloseWithError(result);
  } else {
    LOG(ERROR) << "Read() returned error " << result;
    // Reissuing reads after an error would spin; the channel is dead.
    CloseWithError(result);
  }
}

void MessageReader::OnDataReceived(net::IOBuffer* buffer, const char* start, int size) {
  message_decoder_.AddData(buffer, start, size);

  while (std::unique_ptr<CompoundBuffer> message = message_decoder_.GetNextMessage()) {
    undelivered_.push_back(std::move(message));
  }

  if (message_decoder_.failed()) {
    LOG(ERROR) << "Received a frame with invalid length " << message_decoder_.bad_length()
               << " (the limit is " << message_decoder_.max_message_size()
               << " bytes); closing the channel.";
    CloseWithError(net::ERR_MSG_TOO_BIG);
    return;
  }
  // Each from a task of its own, never from inside the read: that read may be one of a
  // batch the transport takes from its socket in one go, and the next packet's turn must
  // not wait for the consumer.
  if (!undelivered_.empty()) PostDeliverNext();
}

void MessageReader::PostDeliverNext() {
  base::MessageLoopProxy::current()->PostTask(
      "duvazedi::protocol::MessageReader::DeliverNext",
      base::Bind(&MessageReader::DeliverNext, scoped_refptr<MessageReader>(this)));
}

void MessageReader::DeliverNext() {
  if (closed_ || undelivered_.empty()) return;
  std::shared_ptr<CompoundBuffer> message = std::move(undelivered_.front());
  undelivered_.pop_front();
  ++pending_messages_;
  scoped_refptr<base::MessageLoopProxy> loop = base::MessageLoopProxy::current();
  // Posted before the consumer runs, so that what it posts comes after the next message.
  if (!undelivered_.empty()) PostDeliverNext();
  base::Closure done =
      base::Bind(&MessageReader::OnMessageDone, scoped_refptr<MessageReader>(this), message, loop);
  // A message finished inside the consumer must not start a read (and so the consumer
  // again) from within the consumer; reading resumes when it has returned.
  scoped_refptr<MessageReader> self(this);
  const bool in_read_loop = in_read_loop_;
  in_read_loop_ = true;
  message_received_callback_.Run(message.get(), done);
  in_read_loop_ = in_read_loop;
  if (!in_read_loop_) DoRead();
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

void MessageReader::ReportInvalidMessage(const char* what) {
  if (closed_) return;
  ++invalid_messages_;
  if (invalid_message_log_.Allow()) LOG(WARNING) << what << invalid_message_log_.Suffix();
  if (invalid_messages_ < kMaxInvalidMessages) return;
  LOG(ERROR) << "Closing the channel: the peer sent " << invalid_messages_
             << " messages that are not valid.";
  CloseWithError(net::ERR_INVALID_MESSAGES);
}

void MessageReader::CloseWithError(int error) {
  closed_ = true;
  ReleaseBuffers();
  // From a task: the owner may destroy the socket, which is inside its own callback now.
  // Posted even while no callback is set: a reader can stop inside Init, before its owner
  // had a chance to set one.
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
