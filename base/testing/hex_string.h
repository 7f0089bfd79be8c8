// For tests: bytes as lowercase hex, the way known answers and digests are written down.
#ifndef BASE_TESTING_HEX_STRING_H_
#define BASE_TESTING_HEX_STRING_H_

#include <string>

namespace base {

// Two digits a byte, high nibble first.
inline std::string HexString(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace base

#endif  // BASE_TESTING_HEX_STRING_H_
