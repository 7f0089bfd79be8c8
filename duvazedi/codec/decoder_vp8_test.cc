/*
 * Checks DecoderVp8 against the project's own encoder and against garbage. Colour bars go through
 * EncoderVp8 and back, and one pixel from each bar is compared with its source colour. The garbage
 * test confirms that a refused packet leaves the decoder without a frame or a size.
 */
#include "duvazedi/codec/decoder_vp8.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Eight colour bars, 0xRRGGBB.
constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                               0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// The colour bars in the capturer's byte order (B, G, R, unused).
TestFrame Bars() {
  TestFrame frame(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Each bar is 320 / 8 = 40 pixels wide: x = 39 gives bar 0, x = 40 gives bar 1.
      const uint32_t rgb = kBars[x * 8 / kWidth];
      uint8_t* p = frame.pixel(x, y);
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0;
    }
  }
  return frame;
}

TEST(DecoderVp8Test, DecodesTheEncodersBarsInTheirColours) {
  EncoderVp8 encoder;
  PacketCollector packets;
  TestFrame frame = Bars();
  DecoderVp8 decoder;
  // A few frames: the first is the key frame, the rest refine it.
  for (int i = 0; i < 3; ++i) {
    // Emptied each round so that packets[0] is the packet of the current frame.
    packets.packets.clear();
    encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(kWidth, kHeight))}),
                   false, packets.callback());
    ASSERT_EQ(1u, packets.packets.size());
    std::string error;
    ASSERT_TRUE(decoder.DecodePacket(*packets.packets[0], &error)) << error;
  }
  ASSERT_EQ(3, decoder.frames());
  ASSERT_EQ(ScreenSize(kWidth, kHeight), decoder.size());
  for (int bar = 0; bar < 8; ++bar) {
    // The middle of the bar, away from edges where chroma shared between pixels mixes neighbouring
    // colours: 20 for bar 0, 300 for bar 7.
    const int x = (2 * bar + 1) * kWidth / 16;
    const uint32_t got = decoder.PixelAt(x, kHeight / 2);
    const uint32_t want = kBars[bar];
    // VP8 is lossy and the colour conversion rounds, so each channel may differ by up to 24.
    EXPECT_NEAR(static_cast<int>(want >> 16), static_cast<int>(got >> 16), 24)
        << "bar " << bar << " red";
    EXPECT_NEAR(static_cast<int>((want >> 8) & 0xff), static_cast<int>((got >> 8) & 0xff), 24)
        << "bar " << bar << " green";
    EXPECT_NEAR(static_cast<int>(want & 0xff), static_cast<int>(got & 0xff), 24)
        << "bar " << bar << " blue";
  }
}

TEST(DecoderVp8Test, GarbageIsAnErrorAndKeepsThePicture) {
  DecoderVp8 decoder;
  VideoPacket packet;
  // No format is set, so the packet passes the encoding check and libvpx itself has to reject the
  // bytes.
  packet.set_data(std::string(64, '\x5a'));
  std::string error;
  EXPECT_FALSE(decoder.DecodePacket(packet, &error));
  EXPECT_NE(std::string::npos, error.find("VP8 frame rejected")) << error;
  EXPECT_EQ(0, decoder.frames());
  EXPECT_TRUE(decoder.size().is_empty());
}

}  // namespace
}  // namespace duvazedi
