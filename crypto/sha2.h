// SHA-256.
#ifndef CRYPTO_SHA2_H_
#define CRYPTO_SHA2_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr size_t kSHA256Length = 32;

// Writes the first min(len, kSHA256Length) bytes of SHA-256(in) to |output|.
void SHA256HashString(std::string_view in, void* output, size_t len);

// The 32-byte SHA-256 of |in|.
std::string SHA256HashString(std::string_view in);

}  // namespace crypto

#endif  // CRYPTO_SHA2_H_
