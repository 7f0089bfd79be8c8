// Framing helpers for stream channels: a frame is the 4-byte big-endian payload
// length followed by the serialised message.
#ifndef DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_
#define DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>

#include "net/io_buffer.h"

namespace duvazedi {
namespace protocol {

// Every frame on a stream channel starts with this header: the payload's length as 4 bytes,
// big-endian. Writes it to |out|.
constexpr int kFrameHeaderSize = 4;
void WriteFrameHeader(uint32_t payload_size, uint8_t* out);

// Serialises |msg| into one new buffer that holds the length and the payload.
scoped_refptr<net::IOBufferWithSize> SerializeAndFrameMessage(
    const google::protobuf::MessageLite& msg);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_
