#include "duvazedi/codec/encoder_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "base/testing/test_tick_clock.h"
#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

constexpr uint8_t kInk[3] = {20, 20, 20};
constexpr uint8_t kPaper[3] = {250, 250, 245};

void SetPixel(TestFrame* frame, int x, int y, const uint8_t colour[3]) {
  uint8_t* p = frame->pixel(x, y);
  p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 0;
}

// Lines of "text": glyph-like blocks of ink on paper, 6 x 13 cells, chosen by |seed|.
void DrawText(TestFrame* frame, int top, int bottom, uint32_t seed) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < frame->width; ++x) SetPixel(frame, x, y, kPaper);
  }
  for (int line = top / 13; line * 13 + 13 <= bottom; ++line) {
    for (int cell = 0; cell * 6 + 6 <= frame->width; ++cell) {
      const uint32_t glyph = (seed + line * 7919u + cell * 104729u) * 2654435761u;
      if ((glyph >> 29) == 0) continue;  // a space
      for (int gy = 2; gy < 11; ++gy) {
        for (int gx = 1; gx < 5; ++gx) {
          if ((glyph >> ((gy * 4 + gx) % 27)) & 1)
            SetPixel(frame, cell * 6 + gx, line * 13 + gy, kInk);
        }
      }
    }
  }
}

// Moves every row up by |rows|; the bottom rows keep what they held.
void ScrollUp(TestFrame* frame, int rows) {
  std::memmove(frame->pixels.data(), frame->pixels.data() + rows * frame->stride,
               frame->pixels.size() - rows * frame->stride);
}

// Smooth colourful pixels, as in a photograph.
void DrawNatural(TestFrame* frame, const ScreenRect& rect, double phase) {
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    for (int x = rect.left(); x < rect.right(); ++x) {
      uint8_t* p = frame->pixel(x, y);
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05 + phase));
      p[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.07 + x * 0.02 + phase));
      p[2] = static_cast<uint8_t>(128 + 100 * std::cos((x + y) * 0.03 - phase));
      p[3] = 0;
    }
  }
}

// Code as an editor shows it: anti-aliased glyphs (coverage from 8 x 8 samples, so 65
// shades of each ink) in six syntax colours on a dark background, with a highlighted span
// on every third line. A 64 x 64 tile of it has several hundred colours.
void DrawColouredText(TestFrame* frame, uint32_t seed) {
  const uint8_t background[3] = {40, 34, 30}, highlight[3] = {90, 70, 20};
  const uint8_t inks[6][3] = {{220, 220, 220}, {90, 200, 250},  {250, 150, 90},
                              {120, 230, 120}, {240, 110, 220}, {80, 160, 255}};
  for (int y = 0; y < frame->height; ++y) {
    for (int x = 0; x < frame->width; ++x) {
      const int line = y / 14, cell = x / 7;
      const uint32_t glyph = (seed + line * 7919u + cell * 104729u) * 2654435761u;
      const uint32_t word = (seed + line * 31u + cell / 5 * 17u) * 2246822519u;
      const bool lit = line % 3 == 0 && cell % 20 < 9;
      const uint8_t* paper = lit ? highlight : background;
      const uint8_t* ink = inks[(word >> 28) % 6];
      // Two strokes per glyph, a slanted one and a curved one, at fractional positions.
      int covered = 0;
      if ((glyph >> 29) != 0 && y % 14 >= 2 && y % 14 < 12) {
        for (int sy = 0; sy < 8; ++sy) {
          for (int sx = 0; sx < 8; ++sx) {
            const double gx = x % 7 + (sx + 0.5) / 8, gy = y % 14 + (sy + 0.5) / 8;
            const double slant = 1 + (glyph & 7) * 0.6 + (gy - 2) * 0.3;
            const double curve = 5 - ((glyph >> 3) & 3) * 0.7 - std::sin(gy * 0.6) * 1.5;
            covered += std::fabs(gx - slant) < 0.6 || std::fabs(gx - curve) < 0.5;
          }
        }
      }
      uint8_t colour[3];
      for (int c = 0; c < 3; ++c) {
        colour[c] = static_cast<uint8_t>(paper[c] + (ink[c] - paper[c]) * covered / 64);
      }
      SetPixel(frame, x, y, colour);
    }
  }
}

// The sizes of a frame's compressed commands and of its VP8 picture.
std::pair<size_t, size_t> FrameParts(const std::vector<std::unique_ptr<VideoPacket>>& packets) {
  std::string data;
  for (const auto& packet : packets) data += packet->data();
  if (data.empty()) return {0, 0};
  screen_format::Reader reader(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  uint32_t command_size = 0;
  const uint8_t* commands;
  EXPECT_TRUE(reader.Varint(&command_size) && reader.Bytes(command_size, &commands));
  return {command_size, reader.remaining()};
}

class EncoderScreenTest : public ::testing::Test {
 protected:
  // Encodes |dirty| of |frame|, decodes the packets; answers the data bytes sent.
  size_t Send(TestFrame& frame, const std::vector<ScreenRect>& dirty) {
    PacketCollector collector;
    encoder_.Encode(frame.MakeCaptureData(dirty), false, collector.callback());
    EXPECT_FALSE(collector.packets.empty());
    size_t bytes = 0;
    for (size_t i = 0; i < collector.packets.size(); ++i) {
      const VideoPacket& packet = *collector.packets[i];
      EXPECT_EQ(i + 1 == collector.packets.size(),
                (packet.flags() & VideoPacket::END_OF_FRAME) != 0);
      std::string error;
      EXPECT_TRUE(decoder_.DecodePacket(packet, &error)) << error;
      bytes += packet.data().size();
    }
    last_packets_ = std::move(collector.packets);
    return bytes;
  }

  // Whether the client's picture equals |frame| within |rect| (the unused byte aside).
  bool Matches(const TestFrame& frame, const ScreenRect& rect) {
    if (decoder_.size().width() != frame.width || decoder_.size().height() != frame.height)
      return false;
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      for (int x = rect.left(); x < rect.right(); ++x) {
        const uint8_t* want = frame.pixels.data() + y * frame.stride + 4 * x;
        const uint8_t* got =
            decoder_.picture().data() + (static_cast<size_t>(y) * frame.width + x) * 4;
        if (std::memcmp(want, got, 3) != 0) {
          ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
          return false;
        }
      }
    }
    return true;
  }

  double Psnr(const TestFrame& frame, const ScreenRect& rect) {
    double squared = 0;
    int samples = 0;
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      for (int x = rect.left(); x < rect.right(); ++x) {
        for (int c = 0; c < 3; ++c) {
          const double d = frame.pixels[y * frame.stride + 4 * x + c] -
                           decoder_.picture()[(static_cast<size_t>(y) * frame.width + x) * 4 + c];
          squared += d * d;
          ++samples;
        }
      }
    }
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / squared);
  }

  size_t VideoBytes() const { return FrameParts(last_packets_).second; }

  // Runs the refinement that is due; answers whether there was any.
  bool Refine() {
    PacketCollector collector;
    if (!encoder_.Refine(collector.callback())) {
      EXPECT_TRUE(collector.packets.empty());
      return false;
    }
    EXPECT_FALSE(collector.packets.empty());
    EXPECT_TRUE(collector.packets.back()->flags() & VideoPacket::END_OF_FRAME);
    for (const auto& packet : collector.packets) {
      std::string error;
      EXPECT_TRUE(decoder_.DecodePacket(*packet, &error)) << error;
    }
    last_packets_ = std::move(collector.packets);
    return true;
  }

  base::TestTickClock clock_;
  EncoderScreen encoder_{screen_format::kPixelsVersion, &clock_};
  DecoderScreen decoder_;
  std::vector<std::unique_ptr<VideoPacket>> last_packets_;
};

TEST_F(EncoderScreenTest, TextAndItsChangesArriveExactly) {
  TestFrame frame(200, 130);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 200, 130);
  DrawText(&frame, 0, 130, 1);
  Send(frame, {all});
  ASSERT_TRUE(Matches(frame, all));
  const VideoPacket& first = *last_packets_.front();
  EXPECT_EQ(VideoPacketFormat::CONTENT_ENCODING_SCREEN, first.format().content_encoding());
  EXPECT_EQ(200, first.format().screen_width());
  EXPECT_EQ(130, first.format().screen_height());
  EXPECT_EQ(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME,
            first.flags());

  // Typing: a few cells change at a time; the dirty rectangles are larger than the change.
  for (int i = 0; i < 20; ++i) {
    const int x = (i * 6) % 192, y = 13 * (i % 10);
    DrawText(&frame, y, y + 13, 100 + i);
    Send(frame, {ScreenRect::MakeXYWH(x / 32 * 32, y / 32 * 32, 64, 32).Intersection(all),
                 ScreenRect::MakeXYWH(0, y, 200, 13)});
    ASSERT_TRUE(Matches(frame, all)) << "after change " << i;
    EXPECT_FALSE(last_packets_.back()->has_format());
  }
}

TEST_F(EncoderScreenTest, ColouredAntiAliasedTextArrivesExactly) {
  TestFrame frame(448, 280);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 448, 280);
  DrawColouredText(&frame, 4);
  std::set<uint32_t> colours;
  for (int y = 64; y < 128; ++y) {
    for (int x = 64; x < 128; ++x) colours.insert(PixelAt(frame.pixel(x, y)));
  }
  ASSERT_GT(colours.size(), 256u) << "the fixture should need more than a palette";
  Send(frame, {all});
  EXPECT_TRUE(Matches(frame, all));
  EXPECT_EQ(0u, VideoBytes());
  // Edits: small rectangles (once judged whole and sent through VP8) arrive exactly too.
  for (int i = 0; i < 6; ++i) {
    DrawColouredText(&frame, 50 + i);
    const ScreenRect edit = ScreenRect::MakeXYWH(21 + 70 * i % 300, 14 * (i + 3), 100, 60);
    Send(frame, {edit});
    ASSERT_TRUE(Matches(frame, edit)) << "edit " << i;
  }
}

TEST_F(EncoderScreenTest, AnInsertedCharacterShiftsTheRestOfTheLineAsACopy) {
  // An editor inserts a character: the rest of the line moves one cell to the right.
  TestFrame frame(640, 56), before(640, 56);
  const ScreenRect line = ScreenRect::MakeXYWH(0, 14, 640, 14);
  DrawColouredText(&frame, 8);
  Send(frame, {ScreenRect::MakeXYWH(0, 0, 640, 56)});
  before = frame;
  for (int y = line.top(); y < line.bottom(); ++y) {
    std::memmove(frame.pixel(77, y), before.pixel(70, y), (640 - 77) * 4);
  }
  const size_t shifted = Send(frame, {line});
  EXPECT_TRUE(Matches(frame, line));
  // What the same line costs when its text is new.
  DrawColouredText(&frame, 9);
  const size_t fresh = Send(frame, {line});
  EXPECT_LT(shifted * 4, fresh) << shifted << " vs " << fresh;
}

TEST_F(EncoderScreenTest, AnOlderClientGetsItsTextExactAndNoRefinement) {
  // Its decoder does not know PIXELS: many-coloured text goes out as palettes of smaller
  // blocks, and a photograph stays as VP8 sent it.
  EncoderScreen encoder(screen_format::kFirstVersion, &clock_);
  TestFrame frame(320, 192);
  const ScreenRect text = ScreenRect::MakeXYWH(0, 0, 320, 128);
  const ScreenRect photo = ScreenRect::MakeXYWH(0, 128, 320, 64);
  DrawColouredText(&frame, 4);
  DrawNatural(&frame, photo, 0);
  PacketCollector collector;
  encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeXYWH(0, 0, 320, 192)}), false,
                 collector.callback());
  last_packets_ = std::move(collector.packets);
  for (const auto& packet : last_packets_) {
    std::string error;
    EXPECT_TRUE(decoder_.DecodePacket(*packet, &error)) << error;
  }
  EXPECT_TRUE(Matches(frame, text));
  EXPECT_GT(VideoBytes(), 0u);
  EXPECT_LT(Psnr(frame, photo), 99);
  clock_.Advance(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(base::TimeDelta::Max(), encoder.TimeUntilRefine());
  EXPECT_FALSE(encoder.Refine(PacketCollector().callback()));
}

TEST_F(EncoderScreenTest, StillNaturalPixelsAreSentAgainExactly) {
  // Larger than one refinement frame takes, so it takes several.
  TestFrame frame(640, 480);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 640, 480);
  const ScreenRect photo = ScreenRect::MakeXYWH(0, 40, 640, 440);
  DrawText(&frame, 0, 40, 9);
  // While the photograph moves, nothing is refined: each frame paints it again.
  for (int i = 0; i < 4; ++i) {
    DrawNatural(&frame, photo, i * 0.2);
    Send(frame, {i == 0 ? all : photo});
    EXPECT_EQ(EncoderScreen::kRefineDelay, encoder_.TimeUntilRefine()) << i;
    EXPECT_FALSE(Refine());
    clock_.Advance(EncoderScreen::kRefineDelay / 2);
  }
  ASSERT_LT(Psnr(frame, photo), 99);
  // A change elsewhere does not paint the still photograph again.
  DrawText(&frame, 0, 13, 10);
  Send(frame, {ScreenRect::MakeXYWH(0, 0, 640, 13)});
  EXPECT_EQ(0u, VideoBytes());
  EXPECT_EQ(EncoderScreen::kRefineDelay / 2, encoder_.TimeUntilRefine());
  clock_.Advance(EncoderScreen::kRefineDelay / 2);
  EXPECT_EQ(base::TimeDelta(), encoder_.TimeUntilRefine());
  int refinements = 0;
  while (Refine()) {
    ++refinements;
    ASSERT_LT(refinements, 10);
  }
  EXPECT_GE(refinements, 2);
  EXPECT_TRUE(Matches(frame, all));
  EXPECT_EQ(base::TimeDelta::Max(), encoder_.TimeUntilRefine());
}

TEST_F(EncoderScreenTest, AScrollIsSentAsACopyAndTheNewLine) {
  // Larger than zlib's window, so that only a copy explains the small cost.
  TestFrame frame(800, 520);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 800, 520);
  DrawText(&frame, 0, 520, 7);
  const size_t full = Send(frame, {all});
  for (int step = 0; step < 5; ++step) {
    // Everything moves up one line; a new line appears at the bottom.
    ScrollUp(&frame, 13);
    DrawText(&frame, 507, 520, 1000 + step);
    const size_t bytes = Send(frame, {all});
    ASSERT_TRUE(Matches(frame, all)) << "after step " << step;
    EXPECT_LT(bytes * 20, full) << "step " << step << " cost " << bytes << " of " << full;
  }
}

TEST_F(EncoderScreenTest, AWindowDraggedOverAnyDesktopIsSentAsACopy) {
  const uint8_t desktop[3] = {165, 110, 58};
  TestFrame photo(800, 600);
  DrawNatural(&photo, ScreenRect::MakeXYWH(0, 0, 800, 600), 1);
  for (const bool over_photo : {false, true}) {
    SCOPED_TRACE(over_photo ? "over a photograph" : "over a flat desktop");
    // The bytes of four steps of a drag, with the window's text the same (a move) or new
    // at every step (what a move would cost if it were not found).
    auto drag = [&](bool same_text) {
      EncoderScreen encoder(screen_format::kPixelsVersion, &clock_);
      DecoderScreen decoder;
      TestFrame window(480, 320), frame(800, 600);
      size_t bytes = 0;
      for (int step = 0; step <= 4; ++step) {
        if (step == 0 || !same_text) DrawText(&window, 0, 320, 11 + (same_text ? 0 : step));
        const int left = 40 + 2 * step, top = 40 + step;
        for (int y = 0; y < 600; ++y) {
          for (int x = 0; x < 800; ++x) {
            const bool inside = x >= left && x < left + 480 && y >= top && y < top + 320;
            SetPixel(&frame, x, y,
                     inside       ? window.pixel(x - left, y - top)
                     : over_photo ? photo.pixel(x, y)
                                  : desktop);
          }
        }
        PacketCollector collector;
        encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeXYWH(0, 0, 800, 600)}), false,
                       collector.callback());
        for (const auto& packet : collector.packets) {
          std::string error;
          EXPECT_TRUE(decoder.DecodePacket(*packet, &error)) << error;
          if (step > 0) bytes += packet->data().size();
        }
        // The moved window arrives exactly.
        for (int y = top; y < top + 320 && same_text; ++y) {
          EXPECT_EQ(0, std::memcmp(window.pixel(0, y - top),
                                   decoder.picture().data() + (y * 800 + left) * 4, 480 * 4))
              << "step " << step << " row " << y;
        }
      }
      return bytes;
    };
    const size_t moved = drag(true), redrawn = drag(false);
    EXPECT_LT(moved * 3, redrawn) << moved << " vs " << redrawn;
  }
}

TEST_F(EncoderScreenTest, TextSeenBeforeCostsLittle) {
  TestFrame frame(256, 64);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 256, 64);
  DrawText(&frame, 0, 64, 3);
  Send(frame, {all});
  DrawText(&frame, 13, 26, 55);
  const size_t first = Send(frame, {ScreenRect::MakeXYWH(0, 13, 256, 13)});
  DrawText(&frame, 13, 26, 3);
  Send(frame, {ScreenRect::MakeXYWH(0, 13, 256, 13)});
  DrawText(&frame, 13, 26, 55);  // the same line again: the kept stream remembers it
  const size_t again = Send(frame, {ScreenRect::MakeXYWH(0, 13, 256, 13)});
  ASSERT_TRUE(Matches(frame, all));
  EXPECT_LT(again * 3, first) << again << " vs " << first;
}

TEST_F(EncoderScreenTest, NaturalPixelsGoLossyAndTextStaysExact) {
  TestFrame frame(320, 240);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 320, 240);
  const ScreenRect photo = ScreenRect::MakeXYWH(64, 64, 192, 128);
  DrawText(&frame, 0, 240, 9);
  DrawNatural(&frame, photo, 0);
  for (int i = 0; i < 5; ++i) {
    DrawNatural(&frame, photo, i * 0.3);
    Send(frame, {i == 0 ? all : photo});
    EXPECT_FALSE(last_packets_.back()->data().empty());
  }
  EXPECT_GT(Psnr(frame, photo), 30);
  // A small photograph is sent exactly at first; one that keeps changing is a video.
  EXPECT_GT(VideoBytes(), 0u);
  // The text around the photograph is lossless.
  EXPECT_TRUE(Matches(frame, ScreenRect::MakeXYWH(0, 0, 320, 64)));
  EXPECT_TRUE(Matches(frame, ScreenRect::MakeXYWH(0, 192, 320, 48)));
}

TEST_F(EncoderScreenTest, TextScrolledFromBesideAPhotographArrivesExactly) {
  // Fine print beside a photograph, in the photograph's tile, dense enough (a checker of
  // ink and paper) to go out lossy with it. When the page scrolls and the photograph is
  // gone, that print must not be copied from the client's lossy pixels: on the screen it
  // is two colours again and must arrive exactly.
  TestFrame frame(800, 520);
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 800, 520);
  // Too large to go out exactly at once.
  const ScreenRect photo = ScreenRect::MakeXYWH(100, 150, 400, 300);
  const ScreenRect print = ScreenRect::MakeXYWH(84, 150, 16, 300);
  DrawText(&frame, 0, 520, 21);
  DrawNatural(&frame, photo, 0);
  for (int y = print.top(); y < print.bottom(); ++y) {
    for (int x = print.left(); x < print.right(); ++x)
      SetPixel(&frame, x, y, (x + y) % 2 ? kInk : kPaper);
  }
  const size_t full = Send(frame, {all});
  ASSERT_LT(Psnr(frame, print), 99) << "no lossy print to copy";
  ScrollUp(&frame, 26);
  DrawText(&frame, 494, 520, 2000);
  // The photograph's window closed: paper where it now would be.
  for (int y = photo.top() - 26; y < photo.bottom() - 26; ++y) {
    for (int x = photo.left(); x < photo.right(); ++x) SetPixel(&frame, x, y, kPaper);
  }
  const size_t bytes = Send(frame, {all});
  EXPECT_TRUE(Matches(frame, all));
  // Still a scroll: the other rows are copied.
  EXPECT_LT(bytes * 3, full) << bytes << " of " << full;
}

TEST_F(EncoderScreenTest, NothingNewSendsAnEmptyEndOfFrame) {
  TestFrame frame(64, 64);
  DrawText(&frame, 0, 64, 5);
  Send(frame, {ScreenRect::MakeXYWH(0, 0, 64, 64)});
  Send(frame, {ScreenRect::MakeXYWH(0, 0, 32, 32)});
  ASSERT_EQ(1u, last_packets_.size());
  EXPECT_EQ(VideoPacket::END_OF_FRAME, last_packets_[0]->flags());
  EXPECT_TRUE(last_packets_[0]->data().empty());
}

TEST_F(EncoderScreenTest, ANewScreenSizeStartsOverFromBlack) {
  TestFrame small(64, 48);
  DrawText(&small, 0, 48, 1);
  Send(small, {ScreenRect::MakeXYWH(0, 0, 64, 48)});
  TestFrame large(96, 80);
  DrawText(&large, 0, 80, 2);
  // Only part of the new screen is said to be dirty: the rest is black on both sides.
  Send(large, {ScreenRect::MakeXYWH(0, 0, 96, 40)});
  EXPECT_EQ(96, last_packets_.front()->format().screen_width());
  EXPECT_EQ(80, last_packets_.front()->format().screen_height());
  EXPECT_TRUE(Matches(large, ScreenRect::MakeXYWH(0, 0, 96, 40)));
  EXPECT_EQ(0, decoder_.picture()[(79 * 96 + 95) * 4]);
}

TEST_F(EncoderScreenTest, LargeFramesAreCutIntoPackets) {
  // 256 colours of noise do not compress: well over the packet limit.
  TestFrame frame(1024, 1024);
  uint32_t seed = 1;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint8_t v = static_cast<uint8_t>(seed >> 24);
      const uint8_t colour[3] = {v, static_cast<uint8_t>(v ^ 0x55), 7};
      SetPixel(&frame, x, y, colour);
    }
  }
  const ScreenRect all = ScreenRect::MakeXYWH(0, 0, 1024, 1024);
  Send(frame, {all});
  ASSERT_GE(last_packets_.size(), 2u);
  EXPECT_EQ(VideoPacket::FIRST_PACKET, last_packets_.front()->flags());
  EXPECT_EQ(VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME, last_packets_.back()->flags());
  for (const auto& packet : last_packets_) {
    EXPECT_LE(packet->data().size(), EncoderScreen::kMaxPacketData);
  }
  EXPECT_TRUE(Matches(frame, all));
}

}  // namespace
}  // namespace duvazedi
