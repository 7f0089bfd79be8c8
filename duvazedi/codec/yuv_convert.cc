#include "duvazedi/codec/yuv_convert.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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
void ConvertRowPairTail(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int begin, int end) {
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

// Converts the columns [begin, end) of one pair of rows: the two source rows, their two Y
// rows and their one U and one V row.
using RowPairFunction = void (*)(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                                 uint8_t* ur, uint8_t* vr, int begin, int end);

// Runs |convert| on each pair of rows of the frame, all columns.
void ForEachRowPair(RowPairFunction convert, const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v,
                    int width, int height, int rgb_stride, int y_stride, int uv_stride) {
  for (int row = 0; row + 1 < height; row += 2) {
    const uint8_t* s0 = rgb + row * rgb_stride;
    convert(s0, s0 + rgb_stride, y + row * y_stride, y + (row + 1) * y_stride,
            u + (row / 2) * uv_stride, v + (row / 2) * uv_stride, 0, width);
  }
}

#if defined(__SSE2__)

// Four pixels of B, G, R, unused bytes, viewed as 16-bit lanes, split without shuffles:
// |br| holds B0 R0 B1 R1 ..., |ga| holds G0 A0 G1 A1 .... A pairwise multiply-add of these
// with (b, r) and (g, 0) coefficients then gives one 32-bit sum per pixel.
inline void SplitChannels(__m128i pixels, __m128i* br, __m128i* ga) {
  *br = _mm_and_si128(pixels, _mm_set1_epi16(0x00ff));
  *ga = _mm_srli_epi16(pixels, 8);
}

// 401 B + 2064 G + 1052 R of four pixels, as four 32-bit sums.
inline __m128i LumaSums(__m128i br, __m128i ga) {
  return _mm_add_epi32(
      _mm_madd_epi16(br, _mm_setr_epi16(401, 1052, 401, 1052, 401, 1052, 401, 1052)),
      _mm_madd_epi16(ga, _mm_setr_epi16(2064, 0, 2064, 0, 2064, 0, 2064, 0)));
}

// Y of eight pixels, packed into the low eight bytes.
inline __m128i LumaOfEight(__m128i lo_br, __m128i lo_ga, __m128i hi_br, __m128i hi_ga) {
  const __m128i k16 = _mm_set1_epi32(16);
  __m128i lo = _mm_add_epi32(_mm_srai_epi32(LumaSums(lo_br, lo_ga), 12), k16);
  __m128i hi = _mm_add_epi32(_mm_srai_epi32(LumaSums(hi_br, hi_ga), 12), k16);
  __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

// One chroma value per 2 x 2 block of eight columns: |br*| and |ga*| are the channel sums
// of the two rows (16-bit lanes) for columns 0-3 and 4-7. The 32-bit products of each
// column are added in pairs, then the pair sums of both halves are gathered.
inline __m128i ChromaOfFourBlocks(__m128i br0, __m128i ga0, __m128i br1, __m128i ga1, __m128i k_br,
                                  __m128i k_ga) {
  __m128i c0 = _mm_add_epi32(_mm_madd_epi16(br0, k_br), _mm_madd_epi16(ga0, k_ga));
  __m128i c1 = _mm_add_epi32(_mm_madd_epi16(br1, k_br), _mm_madd_epi16(ga1, k_ga));
  c0 = _mm_add_epi32(c0, _mm_srli_epi64(c0, 32));
  c1 = _mm_add_epi32(c1, _mm_srli_epi64(c1, 32));
  __m128i blocks = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(c0), _mm_castsi128_ps(c1), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm_add_epi32(_mm_srai_epi32(blocks, 14), _mm_set1_epi32(128));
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

namespace {

// The SSE2 form on the columns [begin, end) of one pair of rows; begin and end are even.
void Sse2RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* ur,
                 uint8_t* vr, int begin, int end) {
  const __m128i ku_br = _mm_setr_epi16(1798, -606, 1798, -606, 1798, -606, 1798, -606);
  const __m128i ku_ga = _mm_setr_epi16(-1191, 0, -1191, 0, -1191, 0, -1191, 0);
  const __m128i kv_br = _mm_setr_epi16(-290, 1798, -290, 1798, -290, 1798, -290, 1798);
  const __m128i kv_ga = _mm_setr_epi16(-1507, 0, -1507, 0, -1507, 0, -1507, 0);
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    __m128i a_br[2], a_ga[2], b_br[2], b_ga[2];
    for (int half = 0; half < 2; ++half) {
      SplitChannels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x + 16 * half)),
                    &a_br[half], &a_ga[half]);
      SplitChannels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x + 16 * half)),
                    &b_br[half], &b_ga[half]);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x),
                     LumaOfEight(a_br[0], a_ga[0], a_br[1], a_ga[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x),
                     LumaOfEight(b_br[0], b_ga[0], b_br[1], b_ga[1]));

    // Sums of the two rows, at most 510 per lane.
    __m128i br0 = _mm_add_epi16(a_br[0], b_br[0]), ga0 = _mm_add_epi16(a_ga[0], b_ga[0]);
    __m128i br1 = _mm_add_epi16(a_br[1], b_br[1]), ga1 = _mm_add_epi16(a_ga[1], b_ga[1]);
    __m128i u4 = ChromaOfFourBlocks(br0, ga0, br1, ga1, ku_br, ku_ga);
    __m128i v4 = ChromaOfFourBlocks(br0, ga0, br1, ga1, kv_br, kv_ga);
    __m128i words = _mm_packs_epi32(u4, v4);
    __m128i bytes = _mm_packus_epi16(words, words);
    int32_t u_bytes = _mm_cvtsi128_si32(bytes);
    int32_t v_bytes = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(ur + x / 2, &u_bytes, 4);
    std::memcpy(vr + x / 2, &v_bytes, 4);
  }
  ConvertRowPairTail(s0, s1, y0, y1, ur, vr, x, end);
}

#if defined(__x86_64__) || defined(__i386__)

#define ZV_AVX2 __attribute__((target("avx2")))

// Y of sixteen pixels (two vectors of eight) with byte multiplies. The 12-bit weights are
// split as 128 H + L, H = 3 B + 16 G + 8 R and L = 17 B + 16 G + 28 R, both small enough
// for signed-byte weights and 16-bit sums; since 128 H is a multiple of 128,
// (128 H + L) >> 12 = (H + (L >> 7)) >> 5 exactly, so the result equals the 32-bit form.
ZV_AVX2 inline __m128i LumaOfSixteen(const __m256i pixels[2], __m256i gather) {
  const __m256i kh = _mm256_set1_epi32(0x00081003);  // bytes 3, 16, 8, 0
  const __m256i kl = _mm256_set1_epi32(0x001C1011);  // bytes 17, 16, 28, 0
  __m256i h =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(pixels[0], kh), _mm256_maddubs_epi16(pixels[1], kh));
  __m256i l =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(pixels[0], kl), _mm256_maddubs_epi16(pixels[1], kl));
  __m256i y = _mm256_srli_epi16(_mm256_add_epi16(h, _mm256_srli_epi16(l, 7)), 5);
  y = _mm256_add_epi16(y, _mm256_set1_epi16(16));
  // The horizontal adds and the pack work per 128-bit half; |gather| restores pixel order.
  __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y, y), gather);
  return _mm256_castsi256_si128(bytes);
}

// Channel sums of the 2 x 2 blocks of eight columns: bytes regrouped so that each pixel
// pair's B, G, R and unused sit side by side, byte multiplies by 1 add the pairs, and the two
// rows are added: the B, G, R and unused sums of each block, 16-bit, at most 1020.
ZV_AVX2 inline __m256i BlockSums(__m256i row0, __m256i row1) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(row0, pairs), ones),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(row1, pairs), ones));
}

// Eight chroma values, in order, from the block sums of sixteen columns (|k| holds the B, G,
// R, unused weights).
ZV_AVX2 inline __m256i ChromaOfEightBlocks(__m256i sums0, __m256i sums1, __m256i k) {
  __m256i blocks = _mm256_hadd_epi32(_mm256_madd_epi16(sums0, k), _mm256_madd_epi16(sums1, k));
  blocks = _mm256_add_epi32(_mm256_srai_epi32(blocks, 14), _mm256_set1_epi32(128));
  // The horizontal add works per 128-bit half.
  return _mm256_permute4x64_epi64(blocks, 0xD8);
}

// The SSE2 form's arithmetic sixteen columns at a time with 256-bit registers; the
// remaining columns go through the SSE2 code.
ZV_AVX2 void Avx2RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                         uint8_t* ur, uint8_t* vr, int begin, int width) {
  const __m256i ku = _mm256_setr_epi16(1798, -1191, -606, 0, 1798, -1191, -606, 0, 1798, -1191,
                                       -606, 0, 1798, -1191, -606, 0);
  const __m256i kv = _mm256_setr_epi16(-290, -1507, 1798, 0, -290, -1507, 1798, 0, -290, -1507,
                                       1798, 0, -290, -1507, 1798, 0);
  const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

  int x = begin;
  for (; x + 16 <= width; x += 16) {
    __m256i a[2], b[2], sums[2];
    for (int half = 0; half < 2; ++half) {
      a[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * x + 32 * half));
      b[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * x + 32 * half));
      sums[half] = BlockSums(a[half], b[half]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), LumaOfSixteen(a, gather));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), LumaOfSixteen(b, gather));
    __m256i words = _mm256_packs_epi32(ChromaOfEightBlocks(sums[0], sums[1], ku),
                                       ChromaOfEightBlocks(sums[0], sums[1], kv));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), gather);
    __m128i uv = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ur + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(vr + x / 2), _mm_srli_si128(uv, 8));
  }
  Sse2RowPair(s0, s1, y0, y1, ur, vr, x, width);
}

#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

// GCC 12's AVX-512 headers make their "undefined" vectors by self-initialisation, which
// it then reports as uninitialised when they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Y of sixteen pixels as 32-bit lanes. Byte dot products (VNNI) give the 12-bit weights'
// two parts of the AVX2 form, H = 3 B + 16 G + 8 R and L = 17 B + 16 G + 28 R, per pixel;
// 16 << 5 added to H makes the + 16 (the shift by 5 keeps it exact).
ZV_AVX512 inline __m512i LumaOfSixteen512(__m512i pixels) {
  const __m512i kh = _mm512_set1_epi32(0x00081003);  // bytes 3, 16, 8, 0
  const __m512i kl = _mm512_set1_epi32(0x001C1011);  // bytes 17, 16, 28, 0
  __m512i h = _mm512_dpbusd_epi32(_mm512_set1_epi32(16 << 5), pixels, kh);
  __m512i l = _mm512_dpbusd_epi32(_mm512_setzero_si512(), pixels, kl);
  return _mm512_srli_epi32(_mm512_add_epi32(h, _mm512_srli_epi32(l, 7)), 5);
}

// Two 16-bit weights as the pair a 32-bit lane of a word dot product multiplies.
constexpr int32_t WordPair(int low, int high) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                              static_cast<uint16_t>(low));
}

// The SSE2 form's arithmetic thirty-two columns at a time with 512-bit registers and
// dot-product instructions; the remaining columns go through the AVX2 code.
ZV_AVX512 void Avx512RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                             uint8_t* ur, uint8_t* vr, int begin, int width) {
  // Each pixel pair's B, G, R and unused bytes side by side, so that byte multiplies by 1
  // add the pairs (as in BlockSums).
  const __m512i pairs =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
  const __m512i ones = _mm512_set1_epi8(1);
  // Block sums come as (B, G) and (R, unused) 32-bit lanes, block after block; these pick
  // all (B, G) lanes and all (R, unused) lanes of sixteen blocks.
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  // 128 << 14 in the accumulator makes the + 128 after the shift by 14.
  const __m512i k128 = _mm512_set1_epi32(128 << 14);
  const __m512i ku_bg = _mm512_set1_epi32(WordPair(1798, -1191));
  const __m512i ku_r = _mm512_set1_epi32(WordPair(-606, 0));
  const __m512i kv_bg = _mm512_set1_epi32(WordPair(-290, -1507));
  const __m512i kv_r = _mm512_set1_epi32(WordPair(1798, 0));

  int x = begin;
  for (; x + 32 <= width; x += 32) {
    const __m512i a0 = _mm512_loadu_si512(s0 + 4 * x);
    const __m512i a1 = _mm512_loadu_si512(s0 + 4 * x + 64);
    const __m512i b0 = _mm512_loadu_si512(s1 + 4 * x);
    const __m512i b1 = _mm512_loadu_si512(s1 + 4 * x + 64);
    // Y lies in 16 ... 235: keeping the low byte of each lane is exact.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                     _mm512_cvtepi32_epi8(LumaOfSixteen512(a0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x + 16),
                     _mm512_cvtepi32_epi8(LumaOfSixteen512(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                     _mm512_cvtepi32_epi8(LumaOfSixteen512(b0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x + 16),
                     _mm512_cvtepi32_epi8(LumaOfSixteen512(b1)));

    // B, G, R and unused sums of each 2 x 2 block, 16-bit: blocks 0-7, then 8-15.
    const __m512i sums0 =
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(a0, pairs), ones),
                         _mm512_maddubs_epi16(_mm512_shuffle_epi8(b0, pairs), ones));
    const __m512i sums1 =
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(a1, pairs), ones),
                         _mm512_maddubs_epi16(_mm512_shuffle_epi8(b1, pairs), ones));
    const __m512i bg = _mm512_permutex2var_epi32(sums0, even, sums1);
    const __m512i r = _mm512_permutex2var_epi32(sums0, odd, sums1);
    // The results lie in 16 ... 240, so keeping the low byte of each lane is exact.
    const __m512i u =
        _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k128, bg, ku_bg), r, ku_r), 14);
    const __m512i v =
        _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k128, bg, kv_bg), r, kv_r), 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ur + x / 2), _mm512_cvtepi32_epi8(u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vr + x / 2), _mm512_cvtepi32_epi8(v));
  }
  Avx2RowPair(s0, s1, y0, y1, ur, vr, x, width);
}

#pragma GCC diagnostic pop

#endif

}  // namespace

void ConvertRgb32ToYuvSse2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  ForEachRowPair(&Sse2RowPair, rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

#if defined(__x86_64__) || defined(__i386__)
void ConvertRgb32ToYuvAvx2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  ForEachRowPair(&Avx2RowPair, rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

void ConvertRgb32ToYuvAvx512(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                             int height, int rgb_stride, int y_stride, int uv_stride) {
  ForEachRowPair(&Avx512RowPair, rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
bool CpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
}
#else
void ConvertRgb32ToYuvAvx2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  ConvertRgb32ToYuvSse2(rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}
void ConvertRgb32ToYuvAvx512(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                             int height, int rgb_stride, int y_stride, int uv_stride) {
  ConvertRgb32ToYuvSse2(rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}
bool CpuHasAvx2() { return false; }
bool CpuHasAvx512() { return false; }
#endif

bool CpuHasSse2() { return __builtin_cpu_supports("sse2"); }

#else  // !__SSE2__

// Keeps the formulas available, so callers and tests build everywhere.
void ConvertRgb32ToYuvSse2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  ForEachRowPair(&ConvertRowPairTail, rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

void ConvertRgb32ToYuvAvx2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride) {
  ConvertRgb32ToYuvSse2(rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

void ConvertRgb32ToYuvAvx512(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                             int height, int rgb_stride, int y_stride, int uv_stride) {
  ConvertRgb32ToYuvSse2(rgb, y, u, v, width, height, rgb_stride, y_stride, uv_stride);
}

bool CpuHasSse2() { return false; }
bool CpuHasAvx2() { return false; }
bool CpuHasAvx512() { return false; }

#endif  // __SSE2__

ConvertRgb32ToYuvFunction SelectedRgb32ToYuvFunction() {
  static const ConvertRgb32ToYuvFunction selected = CpuHasAvx512() ? &ConvertRgb32ToYuvAvx512
                                                    : CpuHasAvx2() ? &ConvertRgb32ToYuvAvx2
                                                    : CpuHasSse2() ? &ConvertRgb32ToYuvSse2
                                                                   : &ConvertRgb32ToYuvPlain;
  return selected;
}

}  // namespace duvazedi
