// MessageDecoder splits a byte stream into frames: a 4-byte big-endian length
// followed by that many bytes of payload. Received bytes are kept as references to
// the read buffers, and each message is handed out as a locked CompoundBuffer that
// shares them, so no payload byte is copied.
//
// A frame longer than kMaxMessageSize (or whose length is negative as a signed
// 32-bit value) is not buffered: the decoder fails for good and the channel must be
// dropped, because the stream can no longer be resynchronised.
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
  // The largest payload accepted. The host's largest messages are VP8 frames of a
  // full screen (a few MiB at most) and row-based packets (at most 1 MiB of data);
  // client messages are tiny. A peer cannot make the reader buffer more than this.
  static constexpr int kMaxMessageSize = 32 * 1024 * 1024;

  MessageDecoder();
  ~MessageDecoder();

  MessageDecoder(const MessageDecoder&) = delete;
  MessageDecoder& operator=(const MessageDecoder&) = delete;

  // Appends the first |data_size| bytes of |data|. Ignored once the decoder failed.
  void AddData(net::IOBuffer* data, int data_size);

  // Returns the next whole message, locked, or null when none is buffered yet (or
  // the decoder failed).
  std::unique_ptr<CompoundBuffer> GetNextMessage();

  // True once a frame with an unacceptable length arrived; bad_length() tells it.
  bool failed() const { return failed_; }
  int32_t bad_length() const { return bad_length_; }

  // Bytes received and not yet handed out (length prefix excluded once taken).
  int buffered_bytes() const { return buffer_.total_bytes(); }

 private:
  // Takes the 4-byte length off the front when it has arrived.
  bool ReadLength();

  CompoundBuffer buffer_;
  int next_payload_ = 0;
  bool next_payload_known_ = false;
  bool failed_ = false;
  int32_t bad_length_ = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_MESSAGE_DECODER_H_
