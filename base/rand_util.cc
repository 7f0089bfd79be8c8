/*
 * Fills buffers from getrandom, looping over short reads and EINTR; any other error fails the
 * CHECK. The string and integer helpers draw their bytes through RandBytes.
 */
#include "base/rand_util.h"

#include <sys/random.h>

#include <cerrno>

#include "base/logging.h"

namespace base {

void RandBytes(void* output, size_t length) {
  auto* out = static_cast<unsigned char*>(output);
  while (length > 0) {
    ssize_t n = getrandom(out, length, 0);
    if (n < 0) {
      CHECK(errno == EINTR);
      continue;
    }
    out += n;
    length -= static_cast<size_t>(n);
  }
}

std::string RandBytesAsString(size_t length) {
  std::string s(length, '\0');
  if (length) RandBytes(s.data(), length);
  return s;
}

uint64_t RandUint64() {
  uint64_t v;
  RandBytes(&v, sizeof(v));
  return v;
}

int RandInt(int min, int max) {
  CHECK(min <= max);
  uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  // The largest multiple of range that fits: for 1 to 6 it is UINT64_MAX - 3. Redrawing v at or
  // above it leaves each remainder equally likely.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  uint64_t v;
  do {
    v = RandUint64();
  } while (v >= limit);
  return static_cast<int>(static_cast<int64_t>(min) + static_cast<int64_t>(v % range));
}

}  // namespace base
