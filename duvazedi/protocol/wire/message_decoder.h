// MessageDecoder splits a byte stream into frames: a 4-byte big-endian length
// followed by that many bytes of payload. Received bytes are kept as references to
// the read buffers, and each message is handed out as a locked CompoundBuffer that
// shares them, so no payload byte is copied.
//
// A frame longer than the decoder's bound (or whose length is negative as a signed
// 32-bit value) is not buffered: the decoder fails for good and the channel must be
// dropped, because the stream can no longer be resynchronised. The bound is sized to
// what the channel carries, so that a peer cannot make the reader hold more.
//
// Not thread-safe; used on the thread that reads the channel.
#ifndef DUVAZEDI_PROTOCOL_WIRE_MESSAGE_DECODER_H_
#define DUVAZEDI_PROTOCOL_WIRE_MESSAGE_DECODER_H_

#include <cstdint>
#include <memory>

#include "duvazedi/base/compound_buffer.h"
#include "net/io_buffer.h"

namespace duvazedi {
namespace protocol {

class MessageDecoder {
 public:
  // The default bound, for video: the host's largest messages are VP8 frames of a full
  // screen (a few MiB at most) and row-based packets (at most 1 MiB of data).
  static constexpr int kMaxMessageSize = 32 * 1024 * 1024;
  // The bound for channels of small messages: the client's input and control messages
  // are tens of bytes.
  static constexpr int kMaxSmallMessageSize = 64 * 1024;

  explicit MessageDecoder(int max_message_size = kMaxMessageSize);
  ~MessageDecoder();

  MessageDecoder(const MessageDecoder&) = delete;
  MessageDecoder& operator=(const MessageDecoder&) = delete;

  // Appends the first |data_size| bytes of |data|. Ignored once the decoder failed.
  void AddData(net::IOBuffer* data, int data_size);
  // Appends |size| bytes of |buffer| from |start|; bytes that follow the previous ones in
  // the same buffer extend its chunk rather than adding one.
  void AddData(net::IOBuffer* buffer, const char* start, int size);

  // Drops every buffered byte and the frame in progress (the channel has closed).
  void Clear();

  // Returns the next whole message, locked, or null when none is buffered yet (or
  // the decoder failed).
  std::unique_ptr<CompoundBuffer> GetNextMessage();

  // True once a frame with an unacceptable length arrived; bad_length() tells it.
  bool failed() const { return failed_; }
  int32_t bad_length() const { return bad_length_; }

  // Bytes received and not yet handed out (length prefix excluded once taken).
  int buffered_bytes() const { return buffer_.total_bytes(); }
  int max_message_size() const { return max_message_size_; }

 private:
  // Takes the 4-byte length off the front when it has arrived.
  bool ReadLength();

  const int max_message_size_;
  CompoundBuffer buffer_;
  int next_payload_ = 0;
  bool next_payload_known_ = false;
  bool failed_ = false;
  int32_t bad_length_ = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_MESSAGE_DECODER_H_
