// The two RGB32 to YUV 4:2:0 conversions (ITU-R BT.601, limited range). Both take the
// first pixel of each plane and an even width and height. They use slightly different
// fixed-point forms and so may differ by a step or two:
//  - the plain one computes Y per pixel and takes U and V from the top-left pixel of each
//    2 x 2 block;
//  - the SSE2 one computes Y per pixel with 12-bit coefficients and U and V from the sums
//    of all four pixels of each block.
// The SSE2 form also has AVX2 and AVX-512 implementations with identical results, used
// where the processor has them. ConvertRgb32RectToYuv (pixel_util.h) picks one; they are public for
// tests and benchmarks.
#ifndef DUVAZEDI_CODEC_YUV_CONVERT_H_
#define DUVAZEDI_CODEC_YUV_CONVERT_H_

#include <cstdint>

namespace duvazedi {

typedef void (*ConvertRgb32ToYuvFunction)(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v,
                                          int width, int height, int rgb_stride, int y_stride,
                                          int uv_stride);

void ConvertRgb32ToYuvPlain(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                            int height, int rgb_stride, int y_stride, int uv_stride);

// Present only where the compiler targets SSE2 (x86); callers check CpuHasSse2 first.
void ConvertRgb32ToYuvSse2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride);

// The SSE2 form, sixteen pixels at a time; callers check CpuHasAvx2 first.
void ConvertRgb32ToYuvAvx2(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int rgb_stride, int y_stride, int uv_stride);

// The SSE2 form, thirty-two pixels at a time with AVX-512 and its dot-product (VNNI)
// instructions; callers check CpuHasAvx512 first.
void ConvertRgb32ToYuvAvx512(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                             int height, int rgb_stride, int y_stride, int uv_stride);

// Whether this build and this processor can run ConvertRgb32ToYuvSse2 / ...Avx2 / ...Avx512
// (AVX-512 foundation, byte and word, vector length and VNNI).
bool CpuHasSse2();
bool CpuHasAvx2();
bool CpuHasAvx512();

// The conversion ConvertRgb32RectToYuv uses, decided on first call.
ConvertRgb32ToYuvFunction SelectedRgb32ToYuvFunction();

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_YUV_CONVERT_H_
