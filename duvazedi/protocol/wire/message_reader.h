// MessageReader reads framed messages from a channel socket and hands each one to a
// consumer as a CompoundBuffer that shares the read buffers. It issues a read only
// while no delivered message is unfinished, so a slow consumer holds back the
// socket instead of making the reader buffer without bound. Each message goes to the
// consumer from a task of its own, so that a peer whose messages cost more to handle
// than to send cannot keep the thread from its timers and its other sockets.
//
// Threads: Init and every socket call happen on the thread that uses the socket (the
// network thread); the message received callback runs there too. The done closure
// handed with each message may run on any thread; it hops back by posting. The
// reader is reference counted: the owner and every outstanding done closure (and a
// pending read) hold a reference, so it outlives the messages it delivered.
//
// A peer is kept from costing the reader more than the channel needs: a frame longer
// than the reader's bound closes the channel; a read that returns a few bytes reuses
// the rest of the previous read buffer rather than pinning a new one; what is buffered
// of an unfinished frame is dropped when the reader stops. Messages that are not valid
// (see ReportInvalidMessage) are logged at a bounded rate, and a peer that keeps
// sending them has its channel closed.
//
// ProtobufMessageReader<T> parses each message as T, drops unknown fields, and
// drops (with a warning) frames that do not parse, so reading goes on with the
// next frame.
#ifndef DUVAZEDI_PROTOCOL_WIRE_MESSAGE_READER_H_
#define DUVAZEDI_PROTOCOL_WIRE_MESSAGE_READER_H_

#include <deque>
#include <memory>

#include "base/callback.h"
#include "base/log_throttle.h"
#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/weak_ptr.h"
#include "duvazedi/base/compound_buffer.h"
#include "duvazedi/proto/unknown_fields.h"
#include "duvazedi/protocol/wire/message_decoder.h"
#include "net/io_buffer.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class MessageReader : public base::RefCountedThreadSafe<MessageReader> {
 public:
  // Called with a message and a closure that the consumer must run exactly once
  // when it no longer needs the message. The message stays owned by the reader.
  typedef base::Callback<void(CompoundBuffer* message, const base::Closure& done)>
      MessageReceivedCallback;

  // Runs once, from a posted task, when the reader stops on its own: with
  // ERR_CONNECTION_CLOSED when the peer ended the stream, the read error,
  // ERR_MSG_TOO_BIG for a frame of unacceptable length, or ERR_INVALID_MESSAGES once
  // kMaxInvalidMessages were reported. Not after StopReading.
  typedef base::Callback<void(int error)> ClosedCallback;

  static constexpr int kReadBufferSize = 4096;
  // A read into what is left of the previous read buffer needs at least this much room.
  static constexpr int kMinReadSize = 512;
  // Invalid messages a channel may carry before it is closed. A client sends none.
  static constexpr int kMaxInvalidMessages = 100;

  // |max_message_size| bounds each frame's payload (see MessageDecoder).
  explicit MessageReader(int max_message_size = MessageDecoder::kMaxMessageSize);

  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Stores |socket| (not owned; it must outlive the reader's use of it) and
  // |callback|, and starts reading.
  void Init(net::Socket* socket, const MessageReceivedCallback& callback);

  // Stops reading for good and forgets the socket; the owner calls it before the
  // socket goes away. Messages already delivered stay valid until their done runs.
  void StopReading();

  // Set before or after Init.
  void set_closed_callback(const ClosedCallback& callback) { closed_callback_ = callback; }

  // True once the reader stopped for good: the peer closed the stream, a read
  // failed, a frame had an unacceptable length, or too many messages were invalid.
  bool closed() const { return closed_; }

  // On the reader's thread: a delivered message turned out not to be valid (it did not
  // parse, or its consumer refused it). Logs |what| at a bounded rate; at
  // kMaxInvalidMessages, closes the channel with ERR_INVALID_MESSAGES.
  void ReportInvalidMessage(const char* what);

  // Bytes held for the frame in progress.
  int buffered_bytes() const { return message_decoder_.buffered_bytes(); }

 private:
  friend class base::RefCountedThreadSafe<MessageReader>;
  ~MessageReader();

  void DoRead();
  void OnRead(int result);
  void HandleReadResult(int result);
  void OnDataReceived(net::IOBuffer* buffer, const char* start, int size);
  // Hands the first undelivered message to the consumer, and posts a task for the next.
  void DeliverNext();
  void PostDeliverNext();
  // Drops the frame in progress and the read buffer.
  void ReleaseBuffers();
  // Runs on any thread; the message dies with the last copy of the closure.
  void OnMessageDone(const std::shared_ptr<CompoundBuffer>& message,
                     const scoped_refptr<base::MessageLoopProxy>& message_loop);
  void ProcessDoneEvent();
  // Marks the reader closed and tells the owner, later, why.
  void CloseWithError(int error);
  void NotifyClosed(int error);

  net::Socket* socket_ = nullptr;
  bool read_pending_ = false;
  int pending_messages_ = 0;
  bool closed_ = false;
  // Set while DoRead runs or the consumer has a message, so that messages finished
  // synchronously inside the consumer do not start a nested read loop.
  bool in_read_loop_ = false;
  scoped_refptr<net::IOBuffer> read_buffer_;
  int read_buffer_used_ = 0;  // bytes of read_buffer_ filled by earlier reads
  MessageDecoder message_decoder_;
  // Whole messages read and not yet delivered; nothing is read while there are any.
  std::deque<std::shared_ptr<CompoundBuffer>> undelivered_;
  int invalid_messages_ = 0;
  base::LogThrottle invalid_message_log_;
  MessageReceivedCallback message_received_callback_;
  ClosedCallback closed_callback_;
  bool stopped_by_owner_ = false;
};

template <class T>
class ProtobufMessageReader {
 public:
  typedef base::Callback<void(T* message, const base::Closure& done)> MessageReceivedCallback;

  explicit ProtobufMessageReader(int max_message_size = MessageDecoder::kMaxMessageSize)
      : max_message_size_(max_message_size) {}
  ~ProtobufMessageReader() {
    if (message_reader_) message_reader_->StopReading();
  }

  ProtobufMessageReader(const ProtobufMessageReader&) = delete;
  ProtobufMessageReader& operator=(const ProtobufMessageReader&) = delete;

  // On the socket's thread. |callback| must not be null; it runs on that thread.
  void Init(net::Socket* socket, const MessageReceivedCallback& callback) {
    CHECK(!callback.is_null());
    message_received_callback_ = callback;
    message_reader_ = base::MakeRefCounted<MessageReader>(max_message_size_);
    message_reader_->Init(
        socket, base::Bind(&ProtobufMessageReader<T>::OnNewData, weak_factory_.GetWeakPtr()));
  }

  MessageReader* message_reader() const { return message_reader_.get(); }

  // See MessageReader::ClosedCallback; call after Init.
  void set_closed_callback(const MessageReader::ClosedCallback& callback) {
    message_reader_->set_closed_callback(callback);
  }

  // See MessageReader::ReportInvalidMessage; after Init, from the message callback.
  void ReportInvalidMessage(const char* what) { message_reader_->ReportInvalidMessage(what); }

 private:
  void OnNewData(CompoundBuffer* buffer, const base::Closure& done_task) {
    auto message = std::make_shared<T>();
    CompoundBufferInputStream stream(buffer);
    // Parsed in two steps so that a message missing a required field is reported
    // only by the warning below, not also by the library's own log line.
    if (!message->ParsePartialFromZeroCopyStream(&stream) || !message->IsInitialized()) {
      message.reset();
      message_reader_->ReportInvalidMessage(
          "Received message that is not a valid protocol buffer.");
      done_task.Run();
      return;
    }
    // Whatever the peer added beyond the schema is not kept or passed on.
    DiscardUnknownFields(message.get());
    T* raw = message.get();
    // The message lives until the consumer's done has run (or its last copy is gone).
    base::Closure done = [message, done_task]() mutable {
      message.reset();
      done_task.Run();
    };
    message_received_callback_.Run(raw, done);
  }

  const int max_message_size_;
  scoped_refptr<MessageReader> message_reader_;
  MessageReceivedCallback message_received_callback_;
  base::WeakPtrFactory<ProtobufMessageReader<T>> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_MESSAGE_READER_H_
