// For framing tests: raw frames and the bytes of a compound buffer.
#ifndef DUVAZEDI_PROTOCOL_WIRE_TESTING_FRAMING_TEST_UTIL_H_
#define DUVAZEDI_PROTOCOL_WIRE_TESTING_FRAMING_TEST_UTIL_H_

#include <cstdint>
#include <string>

#include "duvazedi/base/compound_buffer.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"

namespace duvazedi {
namespace protocol {
namespace test {

// A frame header announcing |length| bytes, whatever follows.
inline std::string FrameHeader(uint32_t length) {
  uint8_t header[kFrameHeaderSize];
  WriteFrameHeader(length, header);
  return std::string(reinterpret_cast<char*>(header), sizeof(header));
}

// |payload| behind its header.
inline std::string Frame(const std::string& payload) {
  return FrameHeader(static_cast<uint32_t>(payload.size())) + payload;
}

inline std::string Contents(const CompoundBuffer& buffer) {
  std::string out(buffer.total_bytes(), '\0');
  buffer.CopyTo(out.data(), static_cast<int>(out.size()));
  return out;
}

}  // namespace test
}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_TESTING_FRAMING_TEST_UTIL_H_
