/*
 * Feeds pictures compressed by EncoderVp8 to DecoderVp8 and checks colours, how much gets
 * converted, and bad input. Each encoded frame arrives through a PacketCollector callback as one
 * packet for DecodePacket. VP8 is lossy, so only the colour bars are compared with their source,
 * within a tolerance; the other picture tests give one packet to two decoders set up differently
 * and demand identical pixels. Packets are decoded in encoding order, since later frames build on
 * earlier ones.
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
      // Multiplying before dividing gives bars of 40 pixels: x = 39 yields 312 / 320 = 0, x = 40
      // yields 1, x = 319 yields 7.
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
    // The middle of the bar, away from edges where shared chroma samples mix two colours: 20 for
    // bar 0, 300 for bar 7.
    const int x = (2 * bar + 1) * kWidth / 16;
    const uint32_t got = decoder.PixelAt(x, kHeight / 2);
    const uint32_t want = kBars[bar];
    EXPECT_NEAR(static_cast<int>(want >> 16), static_cast<int>(got >> 16), 24)
        << "bar " << bar << " red";
    EXPECT_NEAR(static_cast<int>((want >> 8) & 0xff), static_cast<int>((got >> 8) & 0xff), 24)
        << "bar " << bar << " green";
    EXPECT_NEAR(static_cast<int>(want & 0xff), static_cast<int>(got & 0xff), 24)
        << "bar " << bar << " blue";
  }
}

// Converting only the macroblocks around the dirty rectangles gives exactly the picture a
// whole conversion gives, frame after frame: the loop filter's reach beyond a coded
// macroblock is covered, and unchanged macroblocks are left as they are. The updated
// region stays small.
TEST(DecoderVp8Test, PartialConversionEqualsWholeConversion) {
  constexpr int kW = 640, kH = 360;
  EncoderVp8 encoder;
  TestFrame frame(kW, kH);
  frame.FillScene(0);
  DecoderVp8 partial, whole;
  uint32_t seed = 1;
  for (int i = 0; i < 40; ++i) {
    std::vector<ScreenRect> dirty;
    if (i == 0) {
      dirty.push_back(ScreenRect::MakeSize(ScreenSize(kW, kH)));
    } else {
      // A typed character, and now and then a larger change elsewhere.
      const int x = (i * 37) % (kW - 24), y = (i * 53) % (kH - 16);
      // The remainders keep the box inside the frame: x is at most 615 with a width up to 11, y at
      // most 343 with 13 rows.
      dirty.push_back(ScreenRect::MakeXYWH(x, y, 7 + i % 5, 13));
      if (i % 7 == 0) dirty.push_back(ScreenRect::MakeXYWH((i * 91) % (kW - 100), 200, 100, 60));
      for (const ScreenRect& r : dirty) {
        for (int yy = r.top(); yy < r.bottom(); ++yy) {
          for (int xx = r.left(); xx < r.right(); ++xx) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = frame.pixel(xx, yy);
            p[0] = p[1] = p[2] = (seed >> 24) > 128 ? 20 : 235;
          }
        }
      }
    }
    PacketCollector packets;
    encoder.Encode(frame.MakeCaptureData(dirty), false, packets.callback());
    ASSERT_EQ(1u, packets.packets.size());
    VideoPacket without_rects = *packets.packets[0];
    // Without rectangles Decode takes the whole screen as changed. The compressed bytes stay the
    // same, so a difference between the pictures can only come from what was converted.
    without_rects.clear_dirty_rects();
    std::string error;
    ASSERT_TRUE(partial.DecodePacket(*packets.packets[0], &error)) << error;
    ASSERT_TRUE(whole.DecodePacket(without_rects, &error)) << error;
    ASSERT_EQ(whole.picture(), partial.picture()) << "frame " << i;
    // The first frame marks the whole picture. Later ones must stay under 640 * 360 / 8 = 28800
    // pixels: widened to macroblocks, the 100x60 change covers at most 160x112 = 17920 and a
    // character at most 64x64 = 4096.
    if (i > 0) {
      int64_t area = 0;
      for (const ScreenRect& r : partial.updated_region()->rects()) {
        area += int64_t{r.width()} * r.height();
      }
      EXPECT_LT(area, kW * kH / 8) << "frame " << i;
    }
    // Decoding only adds to the region, so without this the next area would include this frame's.
    partial.updated_region()->Clear();
  }
}

// A decoder that converts on demand gives, for any rectangle (odd edges too), exactly the
// pixels a whole conversion has there, and writes nothing outside it.
TEST(DecoderVp8Test, RectanglesConvertedOnDemandMatchTheWholePicture) {
  constexpr int kW = 160, kH = 96;
  EncoderVp8 encoder;
  TestFrame frame(kW, kH);
  frame.FillScene(3);
  PacketCollector packets;
  encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(kW, kH))}), false,
                 packets.callback());
  ASSERT_EQ(1u, packets.packets.size());
  DecoderVp8 whole, on_demand;
  on_demand.set_converts_picture(false);
  std::string error;
  ASSERT_TRUE(whole.DecodePacket(*packets.packets[0], &error)) << error;
  ASSERT_TRUE(on_demand.DecodePacket(*packets.packets[0], &error)) << error;
  EXPECT_TRUE(on_demand.updated_region()->is_empty());
  // Both ways through ConvertRect are covered. An even corner such as (10, 2) is converted
  // directly, even with an odd size; the 7x9 rectangle at (3, 5) is widened to 8x10 from (2, 4) in
  // the scratch picture, then copied from its row 1, column 1.
  for (const ScreenRect& rect :
       {ScreenRect::MakeXYWH(0, 0, kW, kH), ScreenRect::MakeXYWH(3, 5, 7, 9),
        ScreenRect::MakeXYWH(10, 2, 31, 1), ScreenRect::MakeXYWH(kW - 1, kH - 1, 1, 1)}) {
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4, 0xAB);
    // ConvertRect puts the rectangle's own corner at |out|, so the pointer is moved to that
    // corner's place in the full-size buffer.
    ASSERT_TRUE(
        on_demand.ConvertRect(rect, out.data() + (rect.top() * kW + rect.left()) * 4, kW * 4));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* got = &out[(static_cast<size_t>(y) * kW + x) * 4];
        if (rect.Contains(x, y)) {
          const uint32_t want = whole.PixelAt(x, y);
          ASSERT_EQ(want, static_cast<uint32_t>(got[2] << 16 | got[1] << 8 | got[0]))
              << x << "," << y << " in " << rect.left() << "," << rect.top();
        } else {
          ASSERT_EQ(0xAB, got[0]) << "written outside at " << x << "," << y;
        }
      }
    }
  }
  // Columns 158 to 160 reach one past the width. Both refusals return before |out| is used, so
  // null will do.
  EXPECT_FALSE(on_demand.ConvertRect(ScreenRect::MakeXYWH(kW - 2, 0, 3, 1), nullptr, 0));
  EXPECT_FALSE(DecoderVp8().ConvertRect(ScreenRect::MakeXYWH(0, 0, 1, 1), nullptr, 0));
}

// The expected message is the one Decode builds when vpx_codec_decode fails. SetSize and FrameDone
// run only after a successful decode, so the size stays empty and no frame is counted.
TEST(DecoderVp8Test, GarbageIsAnErrorAndKeepsThePicture) {
  DecoderVp8 decoder;
  VideoPacket packet;
  packet.set_data(std::string(64, '\x5a'));
  std::string error;
  EXPECT_FALSE(decoder.DecodePacket(packet, &error));
  EXPECT_NE(std::string::npos, error.find("VP8 frame rejected")) << error;
  EXPECT_EQ(0, decoder.frames());
  EXPECT_TRUE(decoder.size().is_empty());
}

}  // namespace
}  // namespace duvazedi
