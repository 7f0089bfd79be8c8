/*
 * Tells whether one block differs between two images, through a function pointer that is chosen on
 * first use and shared by the comparison and the query about SSE2.
 */
#include "duvazedi/host/differ_block.h"

#include <cstring>

namespace duvazedi {

int BlockDifference_C(const uint8_t* image1, const uint8_t* image2, int stride) {
  // 128 / 4 = 32 words, one per pixel. The first unequal word ends the comparison, so equal blocks
  // cost the most.
  constexpr int kWordsPerRow = kBlockRowBytes / 4;
  for (int y = 0; y < kBlockSize; ++y) {
    for (int i = 0; i < kWordsPerRow; ++i) {
      // memcpy keeps unaligned rows well defined; it compiles to plain loads.
      uint32_t a, b;
      std::memcpy(&a, image1 + i * 4, 4);
      std::memcpy(&b, image2 + i * 4, 4);
      if (a != b) return 1;
    }
    image1 += stride;
    image2 += stride;
  }
  return 0;
}

namespace {

using BlockDifferenceFunction = int (*)(const uint8_t*, const uint8_t*, int);

BlockDifferenceFunction ChooseBlockDifference() {
#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
  // An x86 processor without SSE2 falls through to the plain routine.
  if (__builtin_cpu_supports("sse2")) return &BlockDifference_SSE2;
#endif
  return &BlockDifference_C;
}

BlockDifferenceFunction GetBlockDifference() {
  // A function-local static is initialised once, thread-safely.
  static const BlockDifferenceFunction function = ChooseBlockDifference();
  return function;
}

}  // namespace

int BlockDifference(const uint8_t* image1, const uint8_t* image2, int stride) {
  return GetBlockDifference()(image1, image2, stride);
}

bool BlockDifferenceUsesSse2() {
#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
  // Asking makes the choice if no block has been compared yet, so the answer matches the routine
  // used later.
  return GetBlockDifference() == &BlockDifference_SSE2;
#else
  return false;
#endif
}

}  // namespace duvazedi
