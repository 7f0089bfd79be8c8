// Built with -msse2 on 32-bit x86 (SSE2 is baseline on x86-64); chosen at run time when
// the processor has SSE2. Empty on other processors.
#include "duvazedi/host/differ_block.h"

#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
#include <emmintrin.h>

namespace duvazedi {

int BlockDifference_SSE2(const uint8_t* image1, const uint8_t* image2, int stride) {
  for (int y = 0; y < kBlockSize; ++y) {
    const __m128i* a = reinterpret_cast<const __m128i*>(image1);
    const __m128i* b = reinterpret_cast<const __m128i*>(image2);
    // The sum of absolute byte differences over the row is 0 only when the rows match.
    __m128i sad = _mm_sad_epu8(_mm_loadu_si128(a), _mm_loadu_si128(b));
    for (int i = 1; i < kBlockRowBytes / 16; ++i) {
      sad = _mm_add_epi64(sad, _mm_sad_epu8(_mm_loadu_si128(a + i), _mm_loadu_si128(b + i)));
    }
    // Each 64-bit half holds a sum of at most 8 * 8 * 255, which cannot wrap to 0.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(sad, _mm_setzero_si128())) != 0xFFFF) return 1;
    image1 += stride;
    image2 += stride;
  }
  return 0;
}

}  // namespace duvazedi

#endif  // defined(DUVAZEDI_HAVE_SSE2_DIFFER)
