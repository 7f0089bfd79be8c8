// Built with -msse2 on 32-bit x86 (SSE2 is baseline on x86-64); chosen at run time when
// the processor has SSE2. Empty on other processors.
#include "duvazedi/host/capture/differ_block.h"

#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
#include <emmintrin.h>

#include <algorithm>

namespace duvazedi {

namespace {
constexpr int kBlocksPerChunk = 64;
}  // namespace

void BlockStripDifference_SSE2(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                               int rows, uint8_t* result) {
  for (int first = 0; first < blocks; first += kBlocksPerChunk) {
    const int count = std::min(kBlocksPerChunk, blocks - first);
    // The OR of the XORs: any set bit is a byte that differs. One test per block at the
    // end; most blocks do not change, and a branch per row would cost more than it saves.
    __m128i acc[kBlocksPerChunk];
    for (int i = 0; i < count; ++i) acc[i] = _mm_setzero_si128();
    const uint8_t* row1 = image1 + static_cast<size_t>(first) * kBlockRowBytes;
    const uint8_t* row2 = image2 + static_cast<size_t>(first) * kBlockRowBytes;
    for (int y = 0; y < rows; ++y) {
      const __m128i* a = reinterpret_cast<const __m128i*>(row1);
      const __m128i* b = reinterpret_cast<const __m128i*>(row2);
      for (int i = 0; i < count; ++i) {
        __m128i d0 = _mm_xor_si128(_mm_loadu_si128(a + 0), _mm_loadu_si128(b + 0));
        __m128i d1 = _mm_xor_si128(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
        __m128i d2 = _mm_xor_si128(_mm_loadu_si128(a + 2), _mm_loadu_si128(b + 2));
        __m128i d3 = _mm_xor_si128(_mm_loadu_si128(a + 3), _mm_loadu_si128(b + 3));
        __m128i d4 = _mm_xor_si128(_mm_loadu_si128(a + 4), _mm_loadu_si128(b + 4));
        __m128i d5 = _mm_xor_si128(_mm_loadu_si128(a + 5), _mm_loadu_si128(b + 5));
        __m128i d6 = _mm_xor_si128(_mm_loadu_si128(a + 6), _mm_loadu_si128(b + 6));
        __m128i d7 = _mm_xor_si128(_mm_loadu_si128(a + 7), _mm_loadu_si128(b + 7));
        __m128i d = _mm_or_si128(_mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3)),
                                 _mm_or_si128(_mm_or_si128(d4, d5), _mm_or_si128(d6, d7)));
        acc[i] = _mm_or_si128(acc[i], d);
        a += kBlockRowBytes / 16;
        b += kBlockRowBytes / 16;
      }
      row1 += stride;
      row2 += stride;
    }
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; ++i) {
      result[first + i] = _mm_movemask_epi8(_mm_cmpeq_epi8(acc[i], zero)) == 0xFFFF ? 0 : 1;
    }
  }
}

}  // namespace duvazedi

#endif  // defined(DUVAZEDI_HAVE_SSE2_DIFFER)
