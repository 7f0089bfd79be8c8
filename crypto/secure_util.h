// Comparison of secrets.
#ifndef CRYPTO_SECURE_UTIL_H_
#define CRYPTO_SECURE_UTIL_H_

#include <cstddef>
#include <string_view>

namespace crypto {

// True when the first |n| bytes of |a| and |b| are equal. Looks at every byte whatever
// the contents, so that the time taken does not reveal where a guess went wrong.
bool SecureMemEqual(const void* a, const void* b, size_t n);

// Same for two strings; strings of different lengths are unequal (the lengths are not
// treated as secret).
bool SecureEquals(std::string_view a, std::string_view b);

}  // namespace crypto

#endif  // CRYPTO_SECURE_UTIL_H_
