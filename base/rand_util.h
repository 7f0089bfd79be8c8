// Cryptographically secure random numbers from the kernel.
#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

void RandBytes(void* output, size_t length);
std::string RandBytesAsString(size_t length);
uint64_t RandUint64();
// Uniform in [min, max], without modulo bias.
int RandInt(int min, int max);

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
