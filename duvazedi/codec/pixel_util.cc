/*
 * Pixel-format and plane arithmetic for 4:2:0 conversion. ConvertRgb32RectToYuv finds a
 * rectangle's start in each plane through the offset helpers, then runs the selected converter;
 * AlignRectToEven supplies the even edges they require.
 */
#include "duvazedi/codec/pixel_util.h"

#include "base/logging.h"
#include "duvazedi/codec/yuv_convert.h"

namespace duvazedi {

int BytesPerPixel(int format) {
  switch (format) {
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      return 4;
    case 10:
      return 1;
    // Other formats yield 0, so a size computed from the result is 0 too.
    default:
      DLOG(ERROR) << "Pixel format not supported";
      return 0;
  }
}

int YPlaneOffset(int x, int y, int stride) {
  DCHECK(((x & 1) == 0) && ((y & 1) == 0));
  return stride * y + x;
}

int UVPlaneOffset(int x, int y, int stride) {
  DCHECK(((x & 1) == 0) && ((y & 1) == 0));
  // With y even the division is exact: x 30, y 4, stride 32 gives 64 + 15 = 79, chroma row 2,
  // column 15.
  return stride * y / 2 + x / 2;
}

void ConvertRgb32RectToYuv(const uint8_t* rgb_plane, uint8_t* y_plane, uint8_t* u_plane,
                           uint8_t* v_plane, int x, int y, int width, int height, int rgb_stride,
                           int y_stride, int uv_stride) {
  DCHECK(((width & 1) == 0) && ((height & 1) == 0));
  const uint8_t* rgb = rgb_plane + rgb_stride * y + 4 * x;
  int y_offset = YPlaneOffset(x, y, y_stride);
  int uv_offset = UVPlaneOffset(x, y, uv_stride);
  SelectedRgb32ToYuvFunction()(rgb, y_plane + y_offset, u_plane + uv_offset, v_plane + uv_offset,
                               width, height, rgb_stride, y_stride, uv_stride);
}

// Grows outwards, losing no pixel: (3, 5)-(10, 11) becomes (2, 4)-(10, 12).
ScreenRect AlignRectToEven(const ScreenRect& rect) {
  return ScreenRect::MakeLTRB(RoundDownToEven(rect.left()), RoundDownToEven(rect.top()),
                              RoundDownToEven(rect.right() + 1),
                              RoundDownToEven(rect.bottom() + 1));
}

}  // namespace duvazedi
