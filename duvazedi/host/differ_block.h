// Comparison of one 32 x 32 block of RGB32 pixels between two frames.
#ifndef DUVAZEDI_HOST_DIFFER_BLOCK_H_
#define DUVAZEDI_HOST_DIFFER_BLOCK_H_

#include <cstdint>

namespace duvazedi {

constexpr int kBlockSize = 32;
constexpr int kBytesPerPixelRgb32 = 4;
constexpr int kBlockRowBytes = kBlockSize * kBytesPerPixelRgb32;

// Each answers 1 when any of the block's 32 rows of 128 bytes differs, else 0. |stride| is
// the row stride of both images in bytes. The routines give identical answers; the SSE2
// one is available only on x86 processors.
int BlockDifference_C(const uint8_t* image1, const uint8_t* image2, int stride);
#if defined(__x86_64__) || defined(__i386__)
#define DUVAZEDI_HAVE_SSE2_DIFFER 1
int BlockDifference_SSE2(const uint8_t* image1, const uint8_t* image2, int stride);
#endif

// The fastest routine the processor supports. The choice is made once per process.
int BlockDifference(const uint8_t* image1, const uint8_t* image2, int stride);

// Whether BlockDifference uses the SSE2 routine on this processor.
bool BlockDifferenceUsesSse2();

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_DIFFER_BLOCK_H_
