#include "duvazedi/host/capture/differ_block.h"

#include <algorithm>
#include <cstring>

namespace duvazedi {

namespace {

// Blocks compared per pass over a strip's rows; bounds the accumulators kept on the stack.
constexpr int kBlocksPerChunk = 64;

}  // namespace

void BlockStripDifference_C(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                            int rows, uint8_t* result) {
  constexpr int kWordsPerBlockRow = kBlockRowBytes / 8;
  for (int first = 0; first < blocks; first += kBlocksPerChunk) {
    const int count = std::min(kBlocksPerChunk, blocks - first);
    // Any set bit in a block's accumulator is a byte that differs.
    uint64_t acc[kBlocksPerChunk] = {};
    const uint8_t* row1 = image1 + static_cast<size_t>(first) * kBlockRowBytes;
    const uint8_t* row2 = image2 + static_cast<size_t>(first) * kBlockRowBytes;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* a = row1;
      const uint8_t* b = row2;
      for (int i = 0; i < count; ++i) {
        uint64_t diff = 0;
        for (int w = 0; w < kWordsPerBlockRow; ++w) {
          // memcpy keeps unaligned rows well defined; it compiles to plain loads.
          uint64_t x, z;
          std::memcpy(&x, a + 8 * w, 8);
          std::memcpy(&z, b + 8 * w, 8);
          diff |= x ^ z;
        }
        acc[i] |= diff;
        a += kBlockRowBytes;
        b += kBlockRowBytes;
      }
      row1 += stride;
      row2 += stride;
    }
    for (int i = 0; i < count; ++i) result[first + i] = acc[i] != 0 ? 1 : 0;
  }
}

namespace {

using StripFunction = void (*)(const uint8_t*, const uint8_t*, int, int, int, uint8_t*);

StripFunction ChooseStripFunction() {
#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
  if (__builtin_cpu_supports("sse2")) return &BlockStripDifference_SSE2;
#endif
  return &BlockStripDifference_C;
}

StripFunction GetStripFunction() {
  // A function-local static is initialised once, thread-safely.
  static const StripFunction function = ChooseStripFunction();
  return function;
}

}  // namespace

void BlockStripDifference(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                          int rows, uint8_t* result) {
  GetStripFunction()(image1, image2, stride, blocks, rows, result);
}

bool BlockDifferenceUsesSse2() {
#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
  return GetStripFunction() == &BlockStripDifference_SSE2;
#else
  return false;
#endif
}

}  // namespace duvazedi
