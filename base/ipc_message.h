// Messages of the inter-process channel (base/ipc_channel.h) and their framing.
//
// A message is a routing ID, a type, a priority and an opaque payload. On the stream each
// message is a 16-byte header followed by the payload; integers are little-endian:
//
//   offset  size  field
//        0     4  payload size in bytes, unsigned, at most Message::kMaximumPayloadSize
//        4     4  routing ID, signed
//        8     4  type, unsigned
//       12     4  priority, unsigned: 1 low, 2 normal, 3 high
//       16     n  payload
//
// Nothing else travels on the stream: no greeting, no acknowledgement. A header whose size
// is over the maximum or whose priority is not one of the three values is a framing error;
// the reader stops there and the channel is closed, since nothing after it can be trusted.
#ifndef BASE_IPC_MESSAGE_H_
#define BASE_IPC_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace IPC {

// The route of messages meant for the channel's owner rather than a routed object.
constexpr int32_t MSG_ROUTING_CONTROL = 0x7FFFFFFF;

class Message {
 public:
  enum PriorityValue : uint32_t {
    PRIORITY_LOW = 1,
    PRIORITY_NORMAL = 2,
    PRIORITY_HIGH = 3,
  };

  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kMaximumPayloadSize = 64 * 1024;

  Message(int32_t routing_id, uint32_t type, PriorityValue priority, std::string payload = {});

  int32_t routing_id() const { return routing_id_; }
  uint32_t type() const { return type_; }
  PriorityValue priority() const { return priority_; }
  const std::string& payload() const { return payload_; }

  // The header and payload as they go on the stream. The payload must not be over the
  // maximum size (checked).
  std::string Serialize() const;

  friend bool operator==(const Message&, const Message&) = default;

 private:
  int32_t routing_id_;
  uint32_t type_;
  PriorityValue priority_;
  std::string payload_;
};

// Cuts a byte stream back into messages. Feed it what the socket gives, in order.
class MessageFrameReader {
 public:
  // Appends bytes read from the stream. Ignored once the reader has failed.
  void Append(const char* data, size_t size);

  // Takes the next complete message out. False when none is complete yet, or when the
  // stream has a framing error (then failed() is true and stays true).
  bool Next(Message* message);

  bool failed() const { return failed_; }
  // Bytes received and not yet returned as messages.
  size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  size_t consumed_ = 0;
  bool failed_ = false;
};

}  // namespace IPC

#endif  // BASE_IPC_MESSAGE_H_
