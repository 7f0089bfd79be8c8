/*
 * Cuts a byte stream into length-prefixed messages. AddData appends chunks as they arrive; the
 * caller then repeats GetNextMessage until it returns null. The length is taken off the front once
 * and remembered between calls, so a message may arrive over many reads.
 */
#include "duvazedi/protocol/wire/message_decoder.h"

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

MessageDecoder::MessageDecoder(int max_message_size) : max_message_size_(max_message_size) {
  // A negative bound would become a huge unsigned value in ReadLength and let almost every length
  // through.
  CHECK(max_message_size_ >= 0);
}

MessageDecoder::~MessageDecoder() = default;

void MessageDecoder::AddData(net::IOBuffer* data, int data_size) {
  AddData(data, data->data(), data_size);
}

void MessageDecoder::AddData(net::IOBuffer* buffer, const char* start, int size) {
  if (failed_) return;
  buffer_.Extend(buffer, start, size);
}

// A failure outlasts this call: failed_ and bad_length_ are kept.
void MessageDecoder::Clear() {
  buffer_.Clear();
  next_payload_ = 0;
  next_payload_known_ = false;
}

std::unique_ptr<CompoundBuffer> MessageDecoder::GetNextMessage() {
  if (failed_) return nullptr;
  if (!next_payload_known_ && !ReadLength()) return nullptr;
  // With a length of 300 and 120 bytes buffered this returns null. next_payload_known_ stays set,
  // so the next call does not read payload bytes as a length.
  if (buffer_.total_bytes() < next_payload_) return nullptr;

  auto message = std::make_unique<CompoundBuffer>();
  // The message takes its references before CropFront drops them from buffer_. A length of 0 gives
  // an empty message, not null.
  message->CopyFrom(buffer_, 0, next_payload_);
  message->Lock();
  buffer_.CropFront(next_payload_);
  next_payload_known_ = false;
  return message;
}

bool MessageDecoder::ReadLength() {
  constexpr int kLengthSize = 4;
  if (buffer_.total_bytes() < kLengthSize) return false;

  // The only bytes ever copied: the length may straddle chunks.
  CompoundBuffer length_bytes;
  length_bytes.CopyFrom(buffer_, 0, kLengthSize);
  unsigned char raw[kLengthSize];
  length_bytes.CopyTo(reinterpret_cast<char*>(raw), kLengthSize);
  buffer_.CropFront(kLengthSize);

  // Bytes 00 00 01 2f give 256 + 47 = 303. Widening to uint32_t first keeps the shift by 24 out of
  // the sign bit.
  uint32_t length = (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) |
                    uint32_t{raw[3]};
  if (length > static_cast<uint32_t>(max_message_size_)) {
    // Negative lengths land here too, as values above 2^31.
    failed_ = true;
    bad_length_ = static_cast<int32_t>(length);
    buffer_.Clear();
    return false;
  }
  next_payload_ = static_cast<int>(length);
  next_payload_known_ = true;
  return true;
}

}  // namespace protocol
}  // namespace duvazedi
