#include "crypto/secure_util.h"

#include <openssl/crypto.h>

namespace crypto {

bool SecureMemEqual(const void* a, const void* b, size_t n) {
  // CRYPTO_memcmp ORs the XOR of every byte pair; it never stops at the first difference.
  return CRYPTO_memcmp(a, b, n) == 0;
}

bool SecureEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SecureMemEqual(a.data(), b.data(), a.size());
}

}  // namespace crypto
