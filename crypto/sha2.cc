/*
 * Both overloads share one hashing path; the string form asks the raw-buffer form for a full
 * digest.
 */
#include "crypto/sha2.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace crypto {

void SHA256HashString(std::string_view in, void* output, size_t len) {
  // SHA256 writes all 32 bytes, which |output| may not hold.
  unsigned char digest[kSHA256Length];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  memcpy(output, digest, std::min(len, kSHA256Length));
}

std::string SHA256HashString(std::string_view in) {
  std::string out(kSHA256Length, '\0');
  SHA256HashString(in, out.data(), out.size());
  return out;
}

}  // namespace crypto
