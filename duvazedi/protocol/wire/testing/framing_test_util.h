// For framing tests: raw frames and the bytes of a compound buffer.
#ifndef DUVAZEDI_PROTOCOL_WIRE_TESTING_FRAMING_TEST_UTIL_H_
#define DUVAZEDI_PROTOCOL_WIRE_TESTING_FRAMING_TEST_UTIL_H_

#include <cstdint>
#include <string>

#include "duvazedi/base/compound_buffer.h"

namespace duvazedi {
namespace protocol {
namespace test {

// |payload| behind its 4-byte big-endian length.
inline std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + payload;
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
