/*
 * Checks the pixel helpers against small tables of worked values and the rectangle conversion
 * against a direct call of the selected conversion function. The tables include unknown formats,
 * an odd stride and negative coordinates. The conversion test surrounds its rectangle with a fill
 * byte, so a misplaced write shows up as well as a wrong value.
 */
#include "duvazedi/codec/pixel_util.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/logging.h"
#include "base/testing/death_test.h"
#include "duvazedi/codec/testing/codec_test_util.h"
#include "duvazedi/codec/yuv_convert.h"

namespace duvazedi {
namespace {

TEST(PixelUtilTest, BytesPerPixel) {
  const struct {
    int format;
    int bytes;
  } kCases[] = {{2, 2}, {3, 3}, {4, 4}, {10, 1}, {0, 0}, {1, 0}, {5, 0}, {-1, 0}, {11, 0}};
  for (const auto& c : kCases) EXPECT_EQ(c.bytes, BytesPerPixel(c.format)) << c.format;
}

TEST(PixelUtilTest, PlaneOffsets) {
  EXPECT_EQ(0, YPlaneOffset(0, 0, 640));
  EXPECT_EQ(640 * 6 + 10, YPlaneOffset(10, 6, 640));
  EXPECT_EQ(0, UVPlaneOffset(0, 0, 320));
  // Row y of the frame is chroma row y / 2, column x is chroma column x / 2.
  EXPECT_EQ(320 * 3 + 5, UVPlaneOffset(10, 6, 320));
  // The stride is the chroma plane's own and is not halved: row 4 is chroma row 2 and column 2 is
  // chroma column 1, so 321 * 2 + 1 = 643.
  EXPECT_EQ(321 * 2 + 1, UVPlaneOffset(2, 4, 321));
}

TEST(PixelUtilDeathTest, OddOffsetsAreRejected) {
  // A regular expression, hence the escaped parentheses; both functions must fail on this same
  // condition, whichever coordinate is odd.
  const char kText[] = "Check failed: \\(\\(x & 1\\) == 0\\) && \\(\\(y & 1\\) == 0\\)\\. ";
  EXPECT_DCHECK_DEATH(YPlaneOffset(1, 0, 16), kText);
  EXPECT_DCHECK_DEATH(YPlaneOffset(0, 3, 16), kText);
  EXPECT_DCHECK_DEATH(UVPlaneOffset(3, 2, 16), kText);
}

TEST(PixelUtilTest, RoundDownToEven) {
  EXPECT_EQ(0, RoundDownToEven(0));
  EXPECT_EQ(0, RoundDownToEven(1));
  EXPECT_EQ(2, RoundDownToEven(2));
  EXPECT_EQ(32, RoundDownToEven(33));
  // Clearing the low bit rounds towards minus infinity, not zero.
  EXPECT_EQ(-4, RoundDownToEven(-3));
}

TEST(PixelUtilTest, AlignRectToEven) {
  const struct {
    ScreenRect in;
    ScreenRect out;
  } kCases[] = {
      {ScreenRect::MakeLTRB(3, 5, 10, 11), ScreenRect::MakeLTRB(2, 4, 10, 12)},
      {ScreenRect::MakeLTRB(31, 0, 33, 2), ScreenRect::MakeLTRB(30, 0, 34, 2)},
      {ScreenRect::MakeLTRB(0, 0, 2, 2), ScreenRect::MakeLTRB(0, 0, 2, 2)},
      {ScreenRect::MakeLTRB(1, 1, 2, 2), ScreenRect::MakeLTRB(0, 0, 2, 2)},
      {ScreenRect::MakeLTRB(-3, -1, 1, 1), ScreenRect::MakeLTRB(-4, -2, 2, 2)},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.out, AlignRectToEven(c.in)) << c.in;
}

// The rectangle lands at the offsets of its position in every plane, and nothing around
// it is touched.
TEST(PixelUtilTest, ConvertRectWritesOnlyItsRectangle) {
  // Strides wider than the rows (48 for 40 luma samples, 26 for 20 chroma samples) expose a mix-up
  // of width and stride.
  const int kW = 40, kH = 20, kYStride = 48, kUVStride = 26;
  TestFrame frame(kW, kH);
  frame.FillNoise(7);
  const int x = 6, y = 4, w = 18, h = 10;
  std::vector<uint8_t> yp(kYStride * kH, 0xAA), up(kUVStride * kH / 2, 0xAA),
      vp(kUVStride * kH / 2, 0xAA);
  ConvertRgb32RectToYuv(frame.pixels.data(), yp.data(), up.data(), vp.data(), x, y, w, h,
                        frame.stride, kYStride, kUVStride);

  // Same conversion, done directly on the rectangle into scratch planes.
  std::vector<uint8_t> ey(w * h), eu(w * h / 4), ev(w * h / 4);
  // The scratch planes are packed, so their strides are w and w / 2. This checks placement, not
  // the colour arithmetic.
  SelectedRgb32ToYuvFunction()(frame.pixel(x, y), ey.data(), eu.data(), ev.data(), w, h,
                               frame.stride, w, w / 2);
  for (int row = 0; row < kH; ++row) {
    for (int col = 0; col < kW; ++col) {
      bool inside = col >= x && col < x + w && row >= y && row < y + h;
      uint8_t want = inside ? ey[(row - y) * w + (col - x)] : 0xAA;
      ASSERT_EQ(want, yp[row * kYStride + col]) << "Y at " << col << "," << row;
    }
  }
  for (int row = 0; row < kH / 2; ++row) {
    for (int col = 0; col < kUVStride; ++col) {
      bool inside = col >= x / 2 && col < (x + w) / 2 && row >= y / 2 && row < (y + h) / 2;
      // Outside the rectangle this index can be negative or too large, so it is used only when
      // inside is true. Chroma columns 3 to 11 and rows 2 to 6 are inside.
      int i = (row - y / 2) * (w / 2) + (col - x / 2);
      ASSERT_EQ(inside ? eu[i] : 0xAA, up[row * kUVStride + col]) << "U at " << col << "," << row;
      ASSERT_EQ(inside ? ev[i] : 0xAA, vp[row * kUVStride + col]) << "V at " << col << "," << row;
    }
  }
}

}  // namespace
}  // namespace duvazedi
