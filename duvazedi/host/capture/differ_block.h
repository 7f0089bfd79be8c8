// Comparison of 32 x 32 blocks of RGB32 pixels between two frames.
#ifndef DUVAZEDI_HOST_CAPTURE_DIFFER_BLOCK_H_
#define DUVAZEDI_HOST_CAPTURE_DIFFER_BLOCK_H_

#include <cstdint>

namespace duvazedi {

constexpr int kBlockSize = 32;
constexpr int kBytesPerPixelRgb32 = 4;
constexpr int kBlockRowBytes = kBlockSize * kBytesPerPixelRgb32;

// Compares a strip of |blocks| blocks 32 pixels wide side by side (|rows| rows, at most 32,
// of |blocks| x 128 bytes, |stride| bytes apart in both images) and sets result[i] to 1
// when any byte of block i differs, else 0.
//
// The strip is read row by row, straight along memory, rather than block by block: a
// block's 32 rows lie on 32 different pages of a full-HD frame, and walking them block by
// block costs several times a plain pass over the buffers.
//
// The routines give identical answers; the SSE2 one exists on x86 processors only.
void BlockStripDifference_C(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                            int rows, uint8_t* result);
#if defined(__x86_64__) || defined(__i386__)
#define DUVAZEDI_HAVE_SSE2_DIFFER 1
void BlockStripDifference_SSE2(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                               int rows, uint8_t* result);
#endif

// The fastest routine the processor supports; the choice is made once per process.
void BlockStripDifference(const uint8_t* image1, const uint8_t* image2, int stride, int blocks,
                          int rows, uint8_t* result);

// Whether BlockStripDifference uses the SSE2 routine on this processor.
bool BlockDifferenceUsesSse2();

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_DIFFER_BLOCK_H_
