/*
 * Builds a complete frame in a single allocation: the payload is measured first, then the header
 * and the message are written side by side into the buffer.
 */
#include "duvazedi/protocol/wire/serialize_and_frame.h"

#include <cstdint>

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

void WriteFrameHeader(uint32_t payload_size, uint8_t* out) {
  // Shifts fix the byte order on any host: 258 is written as 0, 0, 1, 2.
  out[0] = static_cast<uint8_t>(payload_size >> 24);
  out[1] = static_cast<uint8_t>(payload_size >> 16);
  out[2] = static_cast<uint8_t>(payload_size >> 8);
  out[3] = static_cast<uint8_t>(payload_size);
}

scoped_refptr<net::IOBufferWithSize> SerializeAndFrameMessage(
    const google::protobuf::MessageLite& msg) {
  // ByteSizeLong fills the cached sizes that the serialisation below relies on.
  size_t size = msg.ByteSizeLong();
  // Keeps the whole frame within the int lengths socket calls take, and the cast to uint32_t
  // lossless.
  CHECK(size <= static_cast<size_t>(INT32_MAX - kFrameHeaderSize));
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(size + kFrameHeaderSize);
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer->data());
  WriteFrameHeader(static_cast<uint32_t>(size), out);
  msg.SerializeWithCachedSizesToArray(out + kFrameHeaderSize);
  return buffer;
}

}  // namespace protocol
}  // namespace duvazedi
