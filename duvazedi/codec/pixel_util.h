// Pixel helpers shared by the encoders: pixel sizes, plane offsets, even alignment and the
// RGB32 to YUV 4:2:0 conversion of one rectangle.
#ifndef DUVAZEDI_CODEC_PIXEL_UTIL_H_
#define DUVAZEDI_CODEC_PIXEL_UTIL_H_

#include <cstdint>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// Bytes per pixel of a pixel-format value: 2, 3 and 4 map to themselves, 10 (a one-byte
// format) to 1; anything else is 0.
int BytesPerPixel(int format);

// Offsets of the pixel (x, y) in a Y plane and in a half-resolution U or V plane. Both
// need even coordinates, since a chroma sample covers a 2 x 2 block.
int YPlaneOffset(int x, int y, int stride);
int UVPlaneOffset(int x, int y, int stride);

// Converts the rectangle (x, y, width, height) of an RGB32 plane into the same rectangle
// of planar 4:2:0 Y, U and V planes. x, y, width and height must be even. Uses the SSE2
// conversion when the processor has it (checked once per process), else the plain one.
void ConvertRgb32RectToYuv(const uint8_t* rgb_plane, uint8_t* y_plane, uint8_t* u_plane,
                           uint8_t* v_plane, int x, int y, int width, int height, int rgb_stride,
                           int y_stride, int uv_stride);

inline int RoundDownToEven(int x) { return x & ~1; }

// Grows |rect| to even left, top, right and bottom, so that it covers whole chroma blocks.
ScreenRect AlignRectToEven(const ScreenRect& rect);

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_PIXEL_UTIL_H_
