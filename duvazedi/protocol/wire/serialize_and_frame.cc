#include "duvazedi/protocol/wire/serialize_and_frame.h"

#include <cstdint>

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

scoped_refptr<net::IOBufferWithSize> SerializeAndFrameMessage(
    const google::protobuf::MessageLite& msg) {
  // ByteSizeLong fills the cached sizes that the serialisation below relies on.
  size_t size = msg.ByteSizeLong();
  CHECK(size <= static_cast<size_t>(INT32_MAX - 4));
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(size + 4);
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer->data());
  uint32_t length = static_cast<uint32_t>(size);
  out[0] = static_cast<uint8_t>(length >> 24);
  out[1] = static_cast<uint8_t>(length >> 16);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  msg.SerializeWithCachedSizesToArray(out + 4);
  return buffer;
}

}  // namespace protocol
}  // namespace duvazedi
