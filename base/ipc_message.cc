/*
 * Turns messages into length-prefixed frames and a byte stream back into messages. Serialize()
 * writes four integers and then the payload. MessageFrameReader gathers incoming bytes in buffer_,
 * and Next() decodes at consumed_, an offset that moves past each returned message; a later
 * Append() discards the bytes before it. One Append() can complete several messages, so Next() has
 * to be called until it returns false.
 */
#include "base/ipc_message.h"

#include "base/logging.h"

namespace IPC {

namespace {

void PutUint32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

uint32_t GetUint32(const char* data) {
  uint32_t value = 0;
  // The cast keeps bytes of 0x80 and above from sign-extending over the higher ones: 80 01 00 00
  // reads as 0x180.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

bool IsPriority(uint32_t value) {
  return value == Message::PRIORITY_LOW || value == Message::PRIORITY_NORMAL ||
         value == Message::PRIORITY_HIGH;
}

}  // namespace

Message::Message(int32_t routing_id, uint32_t type, PriorityValue priority, std::string payload)
    : routing_id_(routing_id), type_(type), priority_(priority), payload_(std::move(payload)) {}

std::string Message::Serialize() const {
  CHECK(payload_.size() <= kMaximumPayloadSize);
  std::string out;
  out.reserve(kHeaderSize + payload_.size());
  PutUint32(&out, static_cast<uint32_t>(payload_.size()));
  PutUint32(&out, static_cast<uint32_t>(routing_id_));
  PutUint32(&out, type_);
  PutUint32(&out, priority_);
  out += payload_;
  return out;
}

void MessageFrameReader::Append(const char* data, size_t size) {
  if (failed_) return;
  // Drop what was consumed before growing, so a long-lived reader stays small.
  if (consumed_ > 0 && consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 4096) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(data, size);
}

bool MessageFrameReader::Next(Message* message) {
  if (failed_ || buffered() < Message::kHeaderSize) return false;
  const char* header = buffer_.data() + consumed_;
  const uint32_t size = GetUint32(header);
  const uint32_t priority = GetUint32(header + 12);
  // Checked before waiting for the payload, so an oversized length is refused on its header alone.
  if (size > Message::kMaximumPayloadSize || !IsPriority(priority)) {
    failed_ = true;
    buffer_.clear();
    consumed_ = 0;
    return false;
  }
  // Nothing is consumed here, so the next call decodes the same header again with whatever has
  // arrived since.
  if (buffered() < Message::kHeaderSize + size) return false;
  *message = Message(static_cast<int32_t>(GetUint32(header + 4)), GetUint32(header + 8),
                     static_cast<Message::PriorityValue>(priority),
                     buffer_.substr(consumed_ + Message::kHeaderSize, size));
  consumed_ += Message::kHeaderSize + size;
  return true;
}

}  // namespace IPC
