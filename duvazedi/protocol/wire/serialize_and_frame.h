// Framing helpers for stream channels: a frame is the 4-byte big-endian payload
// length followed by the serialised message.
#ifndef DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_
#define DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_

#include <google/protobuf/message_lite.h>

#include "net/io_buffer.h"

namespace duvazedi {
namespace protocol {

// Serialises |msg| into one new buffer that holds the length and the payload.
scoped_refptr<net::IOBufferWithSize> SerializeAndFrameMessage(
    const google::protobuf::MessageLite& msg);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_SERIALIZE_AND_FRAME_H_
