/*
 * Runs each workload through two checks. The first compares consecutive frames pixel by pixel and
 * requires each difference to lie in touched(). The second plays the client: captured frames go
 * through the zlib encoder, and the unpacked rectangles are pasted into a separate buffer that
 * must match the desktop. That buffer carries over between frames, so a missed change shows up as
 * a mismatch.
 */
#include "tools/zevodederi_encode/synthetic_desktop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "duvazedi/codec/encoder_row_based.h"
#include "tools/zevodederi_encode/desktop_capture.h"

namespace duvazedi {
namespace {

class SyntheticDesktopTest : public testing::TestWithParam<SyntheticWorkload> {};

// Each step changes something, only inside what it says it touched.
TEST_P(SyntheticDesktopTest, StepsChangeOnlyTouchedPixels) {
  SyntheticDesktop desktop(GetParam(), 320, 200);
  // A copy is needed because pixels() points at the live buffer that Step() overwrites.
  std::vector<uint8_t> before(desktop.pixels(), desktop.pixels() + desktop.stride() * 200);
  for (int step = 0; step < 12; ++step) {
    desktop.Step();
    int changed = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        if (std::memcmp(&before[y * desktop.stride() + 4 * x],
                        desktop.pixels() + y * desktop.stride() + 4 * x, 4) == 0) {
          continue;
        }
        ++changed;
        ASSERT_TRUE(desktop.touched().Contains(x, y)) << x << "," << y << " step " << step;
      }
    // Typing skips a glyph now and then (a space); the others move every frame.
    if (GetParam() != SyntheticWorkload::kTyping) {
      EXPECT_GT(changed, 0) << "step " << step;
    }
    before.assign(desktop.pixels(), desktop.pixels() + desktop.stride() * 200);
  }
}

// The client's picture, rebuilt from the zlib packets of every frame, equals the desktop:
// the differ finds every change and the encoder carries it intact.
TEST_P(SyntheticDesktopTest, ZlibStreamRebuildsTheScreen) {
  const int kW = 256, kH = 160;
  SyntheticDesktop desktop(GetParam(), kW, kH);
  DesktopCapture capture(&desktop);
  auto encoder = EncoderRowBased::CreateZlibEncoder();
  std::vector<uint8_t> client(kW * kH * 4, 0);
  for (int frame = 0; frame < 10; ++frame) {
    // Frame 0 is captured unstepped; its region is the whole screen, which replaces the client's
    // initial zeros.
    if (frame > 0) desktop.Step();
    scoped_refptr<CaptureData> data = capture.Capture();
    if (data->dirty_region().is_empty()) continue;
    std::vector<std::unique_ptr<VideoPacket>> packets;
    encoder->Encode(data, false,
                    [&](std::unique_ptr<VideoPacket> p) { packets.push_back(std::move(p)); });
    std::string stream;
    VideoPacketFormat format;
    for (const auto& p : packets) {
      // A rectangle's compressed data may span several packets. The format is taken from the
      // first, and the data is unpacked only once the last has been appended.
      if (p->flags() & VideoPacket::FIRST_PACKET) {
        format = p->format();
        stream.clear();
      }
      stream += p->data();
      if (!(p->flags() & VideoPacket::LAST_PACKET)) continue;
      std::vector<uint8_t> rows(format.width() * format.height() * 4);
      // Passes the capacity in and receives the unpacked length back, so the size check below
      // catches a stream that is too short.
      uLongf size = rows.size();
      ASSERT_EQ(Z_OK, uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(stream.data()),
                                 stream.size()));
      ASSERT_EQ(rows.size(), size);
      // The unpacked rows are tightly packed, while the client buffer has a stride of kW pixels,
      // so each row is copied separately.
      for (int y = 0; y < format.height(); ++y)
        std::memcpy(&client[((format.y() + y) * kW + format.x()) * 4],
                    &rows[y * format.width() * 4], format.width() * 4);
    }
    ASSERT_TRUE(std::memcmp(client.data(), desktop.pixels(), client.size()) == 0)
        << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, SyntheticDesktopTest,
                         testing::Values(SyntheticWorkload::kTyping, SyntheticWorkload::kScrolling,
                                         SyntheticWorkload::kVideo),
                         [](const testing::TestParamInfo<SyntheticWorkload>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // suffixes, which the three workload names satisfy.
                           return std::string(SyntheticWorkloadName(info.param));
                         });

}  // namespace
}  // namespace duvazedi
