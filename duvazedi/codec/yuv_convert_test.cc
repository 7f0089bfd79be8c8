/*
 * Checks the plain, SSE2, AVX2 and AVX-512 converters from 32-bit RGB to planar YUV, byte for
 * byte, against slow scalar models written here. Each parameterised test fills a frame, lets one
 * of the two models compute the expected planes, and hands both to the fixture, which runs the
 * converter and compares. The vector versions share one model, so they must give identical bytes,
 * while the plain version has its own rounding and chroma sampling. A last test ties the two
 * families together by holding flat colours to fixed levels.
 */
#include "duvazedi/codec/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

// Straight transcriptions of the two conversions, one pixel or block at a time.
int Clamp(int v) { return std::min(255, std::max(0, v)); }

// Planes are tightly packed, with stride w for luma and w / 2 for chroma. Both dimensions must be
// even, since one chroma sample stands for a 2x2 block: 6x4 gives 24 luma samples and 6 in each
// chroma plane.
struct Yuv {
  Yuv(int w, int h) : w(w), h(h), y(w * h), u(w * h / 4), v(w * h / 4) {}
  int w, h;
  std::vector<uint8_t> y, u, v;
};

// Pixels are read as blue, green, red. Chroma comes from the top-left pixel of each 2x2 block
// alone, not from an average. Weights are scaled by 256 and the added 128 rounds to nearest: white
// gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235. No clamp is needed, as luma stays within
// 16..235 and chroma within 16..240.
Yuv ReferencePlain(TestFrame& f, int w, int h) {
  Yuv out(w, h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = f.pixel(i, j);
      out.y[j * w + i] = ((25 * p[0] + 129 * p[1] + 66 * p[2] + 128) >> 8) + 16;
      if ((i % 2) == 0 && (j % 2) == 0) {
        int k = (j / 2) * (w / 2) + i / 2;
        out.u[k] = ((112 * p[0] - 74 * p[1] - 38 * p[2] + 128) >> 8) + 128;
        out.v[k] = ((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8) + 128;
      }
    }
  }
  return out;
}

// Weights are scaled by 4096 and the shift drops the fraction without rounding, so white luma is
// ((3517 * 255) >> 12) + 16 = 234, one below the plain model.
Yuv ReferenceSse2(TestFrame& f, int w, int h) {
  Yuv out(w, h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = f.pixel(i, j);
      out.y[j * w + i] = Clamp(((401 * p[0] + 2064 * p[1] + 1052 * p[2]) >> 12) + 16);
    }
  }
  for (int j = 0; j < h; j += 2) {
    for (int i = 0; i < w; i += 2) {
      int sb = 0, sg = 0, sr = 0;
      for (int d = 0; d < 4; ++d) {
        const uint8_t* p = f.pixel(i + d % 2, j + d / 2);
        sb += p[0];
        sg += p[1];
        sr += p[2];
      }
      int k = (j / 2) * (w / 2) + i / 2;
      // The sums cover four pixels, so shifting by 14 instead of 12 also divides by 4. For pure
      // blue sb is 1020, (1798 * 1020) >> 14 is 111, and u becomes 239.
      out.u[k] = Clamp(((1798 * sb - 1191 * sg - 606 * sr) >> 14) + 128);
      out.v[k] = Clamp(((1798 * sr - 1507 * sg - 290 * sb) >> 14) + 128);
    }
  }
  return out;
}

enum class Fill { kNoise, kBlack, kWhite, kRed, kBlue, kScene };

void FillFrame(TestFrame& f, Fill fill) {
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0}};
  switch (fill) {
    case Fill::kNoise:
      f.FillNoise(12345);
      return;
    case Fill::kScene:
      f.FillScene(3);
      return;
    default:
      break;
  }
  // The flat colours follow kNoise in the enum, so kBlack (1) picks row 0 and kBlue (4) picks row
  // 3. Reordering Fill would break this lookup and the names in CaseName.
  const uint8_t* c = colours[static_cast<int>(fill) - 1];
  for (int j = 0; j < f.height; ++j)
    for (int i = 0; i < f.width; ++i) std::copy(c, c + 3, f.pixel(i, j));
}

struct Case {
  int width;
  int height;
  Fill fill;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  const char* fills[] = {"Noise", "Black", "White", "Red", "Blue", "Scene"};
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
         fills[static_cast<int>(info.param.fill)];
}

class YuvConvertTest : public testing::TestWithParam<Case> {
 protected:
  // Runs |convert| into planes with guard bytes past each row and checks it against
  // |want|; the guards catch writes beyond the width.
  void Check(ConvertRgb32ToYuvFunction convert, const Yuv& want, TestFrame& frame) {
    // Strides exceed the row widths by 5 and 3 bytes, so a converter that steps rows by the width
    // instead of the stride fails too: w = 6 gives strides 11 and 6.
    const int w = want.w, h = want.h, ys = w + 5, uvs = w / 2 + 3;
    std::vector<uint8_t> y(ys * h, 0xEE), u(uvs * h / 2, 0xEE), v(uvs * h / 2, 0xEE);
    convert(frame.pixels.data(), y.data(), u.data(), v.data(), w, h, frame.stride, ys, uvs);
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < ys; ++i) {
        int expected = i < w ? want.y[j * w + i] : 0xEE;
        ASSERT_EQ(expected, y[j * ys + i]) << "Y at " << i << "," << j;
      }
    }
    for (int j = 0; j < h / 2; ++j) {
      for (int i = 0; i < uvs; ++i) {
        int eu = i < w / 2 ? want.u[j * (w / 2) + i] : 0xEE;
        int ev = i < w / 2 ? want.v[j * (w / 2) + i] : 0xEE;
        ASSERT_EQ(eu, u[j * uvs + i]) << "U at " << i << "," << j;
        ASSERT_EQ(ev, v[j * uvs + i]) << "V at " << i << "," << j;
      }
    }
  }
};

TEST_P(YuvConvertTest, PlainMatchesReference) {
  TestFrame frame(GetParam().width, GetParam().height);
  FillFrame(frame, GetParam().fill);
  Check(&ConvertRgb32ToYuvPlain, ReferencePlain(frame, frame.width, frame.height), frame);
}

TEST_P(YuvConvertTest, Sse2MatchesReference) {
  // Skipping returns from the test body before the converter runs; its instructions would fault on
  // a processor that lacks them.
  if (!CpuHasSse2()) GTEST_SKIP() << "no SSE2 on this processor";
  TestFrame frame(GetParam().width, GetParam().height);
  FillFrame(frame, GetParam().fill);
  Check(&ConvertRgb32ToYuvSse2, ReferenceSse2(frame, frame.width, frame.height), frame);
}

TEST_P(YuvConvertTest, Avx2MatchesSse2Reference) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  TestFrame frame(GetParam().width, GetParam().height);
  FillFrame(frame, GetParam().fill);
  Check(&ConvertRgb32ToYuvAvx2, ReferenceSse2(frame, frame.width, frame.height), frame);
}

TEST_P(YuvConvertTest, Avx512MatchesSse2Reference) {
  if (!CpuHasAvx512()) GTEST_SKIP() << "no AVX-512 with VNNI on this processor";
  TestFrame frame(GetParam().width, GetParam().height);
  FillFrame(frame, GetParam().fill);
  Check(&ConvertRgb32ToYuvAvx512, ReferenceSse2(frame, frame.width, frame.height), frame);
}

// Widths around the 32-, 16- and 8-pixel vector steps, so every loop and the tail run.
INSTANTIATE_TEST_SUITE_P(Sizes, YuvConvertTest,
                         testing::Values(Case{2, 2, Fill::kNoise}, Case{6, 4, Fill::kNoise},
                                         Case{8, 2, Fill::kNoise}, Case{14, 6, Fill::kNoise},
                                         Case{16, 16, Fill::kNoise}, Case{66, 10, Fill::kNoise},
                                         Case{32, 2, Fill::kNoise}, Case{58, 4, Fill::kNoise},
                                         Case{64, 8, Fill::kScene}, Case{18, 4, Fill::kBlack},
                                         Case{18, 4, Fill::kWhite}, Case{18, 4, Fill::kRed},
                                         Case{18, 4, Fill::kBlue}, Case{96, 4, Fill::kNoise},
                                         Case{118, 6, Fill::kNoise}, Case{32, 4, Fill::kWhite},
                                         Case{34, 2, Fill::kBlack}),
                         CaseName);

// Both are the same BT.601 limited-range conversion, so on flat colours they agree to
// within the rounding of their fixed-point forms, and hit the known levels.
TEST(YuvConvertAgreementTest, FlatColoursAgree) {
  // Inputs are blue, green, red, followed by the expected levels. The tolerance of 2 absorbs
  // rounding: for green the plain form gives ((129 * 255 + 128) >> 8) + 16 = 144 against 145.
  const struct {
    uint8_t b, g, r;
    int y, u, v;
  } kColours[] = {{0, 0, 0, 16, 128, 128},   {255, 255, 255, 235, 128, 128},
                  {0, 0, 255, 82, 90, 240},  {0, 255, 0, 145, 54, 34},
                  {255, 0, 0, 41, 240, 110}, {128, 128, 128, 126, 128, 128}};
  for (const auto& c : kColours) {
    TestFrame frame(16, 2);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 16; ++i) {
        frame.pixel(i, j)[0] = c.b;
        frame.pixel(i, j)[1] = c.g;
        frame.pixel(i, j)[2] = c.r;
      }
    for (auto convert : {&ConvertRgb32ToYuvPlain, &ConvertRgb32ToYuvSse2}) {
      // Sized for 16x2 without padding: 32 luma bytes and 8 per chroma plane, matching the strides
      // 16 and 8 passed below.
      uint8_t y[32], u[8], v[8];
      convert(frame.pixels.data(), y, u, v, 16, 2, frame.stride, 16, 8);
      EXPECT_NEAR(c.y, y[5], 2) << int(c.b) << "," << int(c.g) << "," << int(c.r);
      EXPECT_NEAR(c.u, u[3], 2) << int(c.b) << "," << int(c.g) << "," << int(c.r);
      EXPECT_NEAR(c.v, v[3], 2) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }
  }
}

}  // namespace
}  // namespace duvazedi
