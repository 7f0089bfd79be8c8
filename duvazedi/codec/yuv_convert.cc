#include "duvazedi/codec/yuv_convert.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace duvazedi {

namespace {

// Fixed-point forms of the SSE2 conversion, shared by its vector loop and its tail.
inline uint8_t Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }

inline uint8_t YFromBgr12(int b, int g, int r) {
  return Clamp255(((401 * b + 2064 * g + 1052 * r) >> 12) + 16);
}
inline uint8_t UFromSums14(int sb, int sg, int sr) {
  return Clamp255(((1798 * sb - 1191 * sg - 606 * sr) >> 14) + 128);
}
inline uint8_t VFromSums14(int sb, int sg, int sr) {
  return Clamp255(((1798 * sr - 1507 * sg - 290 * sb) >> 14) + 128);
}

// Converts the pixels [begin, end) of one pair of rows with the SSE2 formulas, one at a
// time; begin and end are even.
void ConvertRowPairTail(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                        uint8_t* u, uint8_t* v, int begin, int end) {
  for (int x = begin; x < end; x += 2) {
    const uint8_t* p[4] = {s0 + 4 * x, s0 + 4 * x + 4, s1 + 4 * x, s1 + 4 * x + 4};
    y0[x] = YFromBgr12(p[0][0], p[0][1], p[0][2]);
    y0[x + 1] = YFromBgr12(p[1][0], p[1][1], p[1][2]);
    y1[x] = YFromBgr12(p[2][0], p[2][1], p[2][2]);
    y1[x + 1] = YFromBgr12(p[3][0], p[3][1], p[3][2]);
    int sb = p[0][0] + p[1][0] + p[2][0] + p[3][0];
    int sg = p[0][1] + p[1][1] + p[2][1] + p[3][1];
    int sr = p[0][2] + p[1][2] + p[2][2] + p[3][2];
    u[x / 2] = UFromSums14(sb, sg, sr);
    v[x / 2] = VFromSums14(sb, sg, sr);
  }
}

#if defined(__SSE2__)

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3] of two vectors of 32-bit partial sums.
inline __m128i AddPairs(__m128i a, __m128i b) {
  __m128 fa = _mm_castsi128_ps(a);
  __m128 fb = _mm_castsi128_ps(b);
  __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Y of eight pixels held as 16-bit channels in four vectors of two pixels each.
inline __m128i YOfEight(__m128i p01, __m128i p23, __m128i p45, __m128i p67, __m128i ky,
                        __m128i k16) {
  __m128i lo = AddPairs(_mm_madd_epi16(p01, ky), _mm_madd_epi16(p23, ky));
  __m128i hi = AddPairs(_mm_madd_epi16(p45, ky), _mm_madd_epi16(p67, ky));
  lo = _mm_add_epi32(_mm_srai_epi32(lo, 12), k16);
  hi = _mm_add_epi32(_mm_srai_epi32(hi, 12), k16);
  __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

#endif  // __SSE2__

}  // namespace

void ConvertRgb32ToYuvPlain(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                            int height, int rgb_stride, int y_stride, int uv_stride) {
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = rgb + row * rgb_stride;
    uint8_t* yr = y + row * y_stride;
    for (int x = 0; x < width; ++x) {
      int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
      yr[x] = static_cast<uint8_t>(((25 * b + 129 * g + 66 * r + 128) >> 8) + 16);
    }
    if (row & 1) continue;
    uint8_t* ur = u + (row / 2) * uv_stride;
    uint8_t* vr = v + (row / 2) * uv_stride;
    for (int x = 0; x < width; x += 2) {
      int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
      ur[x / 2] = static_cast<uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
      vr[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

#if defined(__SSE2__)

void ConvertRgb32ToYuvSse2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ky = _mm_setr_epi16(401, 2064, 1052, 0, 401, 2064, 1052, 0);
  const __m128i ku = _mm_setr_epi16(1798, -1191, -606, 0, 1798, -1191, -606, 0);
  const __m128i kv = _mm_setr_epi16(-290, -1507, 1798, 0, -290, -1507, 1798, 0);
  const __m128i k16 = _mm_set1_epi32(16);
  const __m128i k128 = _mm_set1_epi32(128);
  const int vector_width = width & ~7;

  for (int row = 0; row + 1 < height; row += 2) {
    const uint8_t* s0 = rgb + row * rgb_stride;
    const uint8_t* s1 = s0 + rgb_stride;
    uint8_t* y0 = y + row * y_stride;
    uint8_t* y1 = y0 + y_stride;
    uint8_t* ur = u + (row / 2) * uv_stride;
    uint8_t* vr = v + (row / 2) * uv_stride;
    for (int x = 0; x < vector_width; x += 8) {
      __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x));
      __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x + 16));
      __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x));
      __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x + 16));
      // 16-bit channels, two pixels per vector.
      __m128i a01 = _mm_unpacklo_epi8(a0, zero), a23 = _mm_unpackhi_epi8(a0, zero);
      __m128i a45 = _mm_unpacklo_epi8(a1, zero), a67 = _mm_unpackhi_epi8(a1, zero);
      __m128i b01 = _mm_unpacklo_epi8(b0, zero), b23 = _mm_unpackhi_epi8(b0, zero);
      __m128i b45 = _mm_unpacklo_epi8(b1, zero), b67 = _mm_unpackhi_epi8(b1, zero);

      _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), YOfEight(a01, a23, a45, a67, ky, k16));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), YOfEight(b01, b23, b45, b67, ky, k16));

      // Channel sums of the four 2 x 2 blocks: first the two rows, then the pixel pairs.
      __m128i c01 = _mm_add_epi16(a01, b01), c23 = _mm_add_epi16(a23, b23);
      __m128i c45 = _mm_add_epi16(a45, b45), c67 = _mm_add_epi16(a67, b67);
      __m128i blocks01 = _mm_add_epi16(_mm_unpacklo_epi64(c01, c23), _mm_unpackhi_epi64(c01, c23));
      __m128i blocks23 = _mm_add_epi16(_mm_unpacklo_epi64(c45, c67), _mm_unpackhi_epi64(c45, c67));

      __m128i u4 = AddPairs(_mm_madd_epi16(blocks01, ku), _mm_madd_epi16(blocks23, ku));
      __m128i v4 = AddPairs(_mm_madd_epi16(blocks01, kv), _mm_madd_epi16(blocks23, kv));
      u4 = _mm_add_epi32(_mm_srai_epi32(u4, 14), k128);
      v4 = _mm_add_epi32(_mm_srai_epi32(v4, 14), k128);
      __m128i words = _mm_packs_epi32(u4, v4);
      __m128i bytes = _mm_packus_epi16(words, words);
      int32_t u_bytes = _mm_cvtsi128_si32(bytes);
      int32_t v_bytes = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
      std::memcpy(ur + x / 2, &u_bytes, 4);
      std::memcpy(vr + x / 2, &v_bytes, 4);
    }
    ConvertRowPairTail(s0, s1, y0, y1, ur, vr, vector_width, width);
  }
}

bool CpuHasSse2() { return __builtin_cpu_supports("sse2"); }

#else  // !__SSE2__

// Keeps the formulas available, so callers and tests build everywhere.
void ConvertRgb32ToYuvSse2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  for (int row = 0; row + 1 < height; row += 2) {
    const uint8_t* s0 = rgb + row * rgb_stride;
    ConvertRowPairTail(s0, s0 + rgb_stride, y + row * y_stride, y + (row + 1) * y_stride,
                       u + (row / 2) * uv_stride, v + (row / 2) * uv_stride, 0, width);
  }
}

bool CpuHasSse2() { return false; }

#endif  // __SSE2__

ConvertRgb32ToYuvFunction SelectedRgb32ToYuvFunction() {
  static const ConvertRgb32ToYuvFunction selected =
      CpuHasSse2() ? &ConvertRgb32ToYuvSse2 : &ConvertRgb32ToYuvPlain;
  return selected;
}

}  // namespace duvazedi
