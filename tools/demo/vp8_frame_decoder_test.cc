/*
 * Checks the decoder against the real VP8 encoder: colour bars are drawn, encoded, decoded and
 * sampled once per bar, with a tolerance for lossy coding. A second test feeds bytes that are not
 * a frame to a fresh decoder and expects an error and no picture.
 */
#include "tools/demo/vp8_frame_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "duvazedi/codec/testing/codec_test_util.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "tools/demo/test_pattern.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The colour bars in the capturer's byte order (B, G, R, unused).
TestFrame Bars() {
  TestFrame frame(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The table holds red in bits 16-23, green in 8-15 and blue in 0-7, hence the low byte goes
      // first.
      const uint32_t rgb = kTestPatternBars[TestPatternBarAt(x, kWidth)];
      uint8_t* p = frame.pixel(x, y);
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0;
    }
  }
  return frame;
}

TEST(Vp8FrameDecoderTest, DecodesTheEncodersBarsInTheirColours) {
  EncoderVp8 encoder;
  PacketCollector packets;
  TestFrame frame = Bars();
  Vp8FrameDecoder decoder;
  // A few frames: the first is the key frame, the rest refine it.
  for (int i = 0; i < 3; ++i) {
    // Emptying the collector keeps packets[0] the packet of this pass.
    packets.packets.clear();
    encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(kWidth, kHeight))}),
                   false, packets.callback());
    ASSERT_EQ(1u, packets.packets.size());
    std::string error;
    ASSERT_TRUE(decoder.Decode(packets.packets[0]->data(), &error)) << error;
  }
  ASSERT_EQ(3, decoder.pictures());
  const RgbImage& picture = decoder.picture();
  ASSERT_EQ(kWidth, picture.width);
  ASSERT_EQ(kHeight, picture.height);
  for (int bar = 0; bar < 8; ++bar) {
    // Samples the middle of each bar: with 320 pixels a bar is 40 wide, so bar 0 gives 20 and bar
    // 7 gives 300. Near an edge, shared chroma samples would mix two colours.
    const int x = (2 * bar + 1) * kWidth / 16;
    const uint8_t* p = picture.Pixel(x, kHeight / 2);
    const uint32_t want = kTestPatternBars[bar];
    // Quantisation and the trip through YUV shift the values, so an exact match cannot be
    // expected.
    EXPECT_NEAR(static_cast<int>(want >> 16), p[0], 24) << "bar " << bar << " red";
    EXPECT_NEAR(static_cast<int>((want >> 8) & 0xff), p[1], 24) << "bar " << bar << " green";
    EXPECT_NEAR(static_cast<int>(want & 0xff), p[2], 24) << "bar " << bar << " blue";
  }
}

TEST(Vp8FrameDecoderTest, GarbageIsAnErrorAndKeepsThePicture) {
  Vp8FrameDecoder decoder;
  std::string error;
  EXPECT_FALSE(decoder.Decode(std::string(64, '\x5a'), &error));
  EXPECT_NE(std::string::npos, error.find("VP8 frame rejected")) << error;
  // Nothing was decoded before, so the kept picture is the initial empty one.
  EXPECT_EQ(0, decoder.pictures());
  EXPECT_EQ(0, decoder.picture().width);
}

}  // namespace
}  // namespace duvazedi
