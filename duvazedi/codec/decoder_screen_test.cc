/*
 * Feeds DecoderScreen hand-built command frames and checks the painted bytes, the frame count and
 * the error texts. Small helpers build the commands, a FrameWriter deflates them into a frame, and
 * Packet wraps the frame for DecodePacket. Frames meant for one decoder must come from one writer
 * in the order they are sent, because both ends keep a single zlib stream. The last test separates
 * errors that refuse one frame from those that end the stream.
 */
#include "duvazedi/codec/decoder_screen.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "duvazedi/codec/screen_format.h"
#include "duvazedi/codec/testing/screen_frames.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {
namespace {

namespace sf = screen_format;

using FrameWriter = ScreenFrameWriter;

// The first frame of a session.
std::string Frame(const std::string& commands, const std::string& video = std::string()) {
  // The temporary writer starts a new zlib stream, so the result suits a decoder that has inflated
  // nothing yet.
  return FrameWriter().Frame(commands, video);
}

std::string Rect(int x, int y, int w, int h) { return ScreenRectOperands(x, y, w, h); }
std::string Fill(int x, int y, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  return ScreenFill(x, y, w, h, b, g, r);
}
std::string Copy(int x, int y, int w, int h, int dx, int dy) {
  return ScreenCopy(x, y, w, h, dx, dy);
}

VideoPacket Packet(const std::string& data, int width = 8, int height = 4) {
  VideoPacket packet;
  packet.set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                   VideoPacket::END_OF_FRAME);
  packet.mutable_format()->set_content_encoding(VideoPacketFormat::CONTENT_ENCODING_SCREEN);
  // A width of 0 leaves the screen size out, as in a later frame that keeps the size or a session
  // that never announced one.
  if (width) {
    packet.mutable_format()->set_screen_width(width);
    packet.mutable_format()->set_screen_height(height);
  }
  packet.set_data(data);
  return packet;
}

// Four bytes per pixel, rows without padding: (1, 1) on a screen 8 wide starts at byte (8 + 1) * 4
// = 36. Index 2 is the last colour byte, the |r| of Fill.
const uint8_t* At(const DecoderScreen& decoder, int x, int y) {
  return decoder.picture().data() + (static_cast<size_t>(y) * decoder.size().width() + x) * 4;
}

TEST(DecoderScreenTest, PaintsFillsPalettesAndCopiesFromTheFrameBefore) {
  DecoderScreen decoder;
  FrameWriter writer;
  std::string error;
  // Left half red, right half a two-colour palette: rows of 1-bit indices, high bit first.
  std::string palette = std::string(1, static_cast<char>(sf::kPalette)) + Rect(4, 0, 4, 4) +
                        std::string({1, 0, 0, 0, 0, 0, static_cast<char>(255)}) +
                        std::string({static_cast<char>(0x90), 0x60, 0x00, static_cast<char>(0xf0)});
  // The palette's count byte 1 means two colours, black and then 0, 0, 255. Each of the four rows
  // is 4 bits wide and padded to one byte.
  ASSERT_TRUE(
      decoder.DecodePacket(Packet(writer.Frame(Fill(0, 0, 4, 4, 0, 0, 200) + palette)), &error))
      << error;
  EXPECT_EQ(200, At(decoder, 1, 1)[2]);
  EXPECT_EQ(255, At(decoder, 4, 0)[2]);  // 0x90: pixel 0 is colour 1
  EXPECT_EQ(0, At(decoder, 5, 0)[2]);
  EXPECT_EQ(255, At(decoder, 7, 0)[2]);
  EXPECT_EQ(255, At(decoder, 6, 3)[2]);

  // Two copies that overlap each other's sources read the picture as it was: the columns
  // swap instead of smearing.
  ASSERT_TRUE(decoder.DecodePacket(
      Packet(writer.Frame(Copy(0, 0, 4, 4, 4, 0) + Copy(4, 0, 4, 4, -4, 0)), 0), &error))
      << error;
  // Column 5 now shows column 1's fill, and (0, 0) shows the 255 that was at (4, 0). Had the first
  // copy been written before the second was read, (0, 0) would be 200.
  EXPECT_EQ(200, At(decoder, 5, 1)[2]);
  EXPECT_EQ(255, At(decoder, 0, 0)[2]);
  EXPECT_EQ(0, At(decoder, 1, 0)[2]);
  EXPECT_EQ(2, decoder.frames());

  // An empty end of frame changes nothing.
  VideoPacket empty;
  // With neither data nor LAST_PACKET, DecodePacket accepts the packet before it gets to decoding
  // a frame.
  empty.set_flags(VideoPacket::END_OF_FRAME);
  EXPECT_TRUE(decoder.DecodePacket(empty, &error));
  EXPECT_EQ(2, decoder.frames());
}

TEST(DecoderScreenTest, PixelsAreDifferencesFromTheirPrediction) {
  // The median edge detector (left, above, corner): the smaller neighbour under a corner
  // at or above both, the larger over one at or below both, the plane between.
  EXPECT_EQ(4, sf::PredictPixel(17, 4, 30));
  EXPECT_EQ(17, sf::PredictPixel(17, 4, 2));
  // The corner lies between the neighbours, so the plane gives 17 + 4 - 10 = 11.
  EXPECT_EQ(11, sf::PredictPixel(17, 4, 10));
  DecoderScreen decoder;
  std::string error;
  // Row 0 predicts from the left only, wrapping modulo 256; row 1 starts from above.
  const std::string pixels = std::string(1, static_cast<char>(sf::kPixels)) + Rect(2, 1, 3, 2) +
                             std::string({10, 20, 30}) + std::string(3, static_cast<char>(250)) +
                             std::string(3, 0) + std::string({7, 8, 9}) + std::string({1, 1, 1}) +
                             std::string(3, static_cast<char>(255));
  ASSERT_TRUE(decoder.DecodePacket(Packet(Frame(pixels)), &error)) << error;
  // In the first channel, row 0 is 10, then 10 + 250 = 260, which wraps to 4, then 4 + 0. Row 1
  // starts with 10 + 7 = 17; next, left 17, above 4 and corner 10 predict 11, plus 1 is 12; last,
  // left 12 over above and corner 4 predicts 12, and 12 + 255 wraps to 11.
  const uint8_t want[2][3][3] = {{{10, 20, 30}, {4, 14, 24}, {4, 14, 24}},
                                 {{17, 28, 39}, {12, 23, 34}, {11, 22, 33}}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(0, std::memcmp(want[y][x], At(decoder, 2 + x, 1 + y), 3)) << x << ", " << y;
    }
  }
  EXPECT_EQ(0, At(decoder, 1, 1)[0]);  // outside the rectangle: still black
}

TEST(DecoderScreenTest, AFrameSplitOverPacketsIsJoined) {
  DecoderScreen decoder;
  std::string error;
  const std::string data = Frame(Fill(0, 0, 8, 4, 1, 2, 3));
  VideoPacket first = Packet(data.substr(0, 3));
  // Replaces the flags Packet set, so the decoder has to hold these three bytes until the rest
  // arrives. The screen size travels in this packet alone.
  first.set_flags(VideoPacket::FIRST_PACKET);
  VideoPacket last;
  last.set_flags(VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME);
  last.set_data(data.substr(3));
  ASSERT_TRUE(decoder.DecodePacket(first, &error)) << error;
  EXPECT_EQ(0, decoder.frames());
  ASSERT_TRUE(decoder.DecodePacket(last, &error)) << error;
  // The far corner of the fill shows that the joined commands covered the whole screen.
  EXPECT_EQ(3, At(decoder, 7, 3)[2]);
}

// A width of 0 sends the bad frame without a screen size, and |error| is a fragment that the
// message must contain.
struct BadFrame {
  const char* name;
  std::string commands;  // deflated into the frame, unless |raw| is given
  std::string video;
  std::string raw;
  int width;
  const char* error;
  // Whether the zlib stream is lost with the frame, and every later frame refused.
  bool breaks;
};

TEST(DecoderScreenTest, MalformedFramesAreRefusedAndOnlyLostCommandsBreakTheStream) {
  // Count byte 2 announces three colours, and nine zero bytes make them all black. The index row
  // is added in the case itself: four pixels of two bits fill one byte.
  const std::string three_colours = std::string(1, static_cast<char>(sf::kPalette)) +
                                    Rect(0, 0, 4, 1) + std::string(1, 2) + std::string(9, 0);
  const std::string fill = Fill(0, 0, 1, 1, 0, 0, 0);
  std::string many_copies;
  // Each copy takes 8 * 4 * 4 = 128 bytes, so a thousand need 128000, well over the 128 + 65536
  // that one frame may use.
  for (int i = 0; i < 1000; ++i) many_copies += Copy(0, 0, 8, 4, 0, 0);
  // The screen is 8 by 4 wherever a size is sent, and several cases miss by one: a fill ending at
  // 5 + 4 = 9, a copy ending at row 1 + 4 = 5, and 11 bytes where 2 * 2 pixels need 12. The raw
  // frames start with their command length: 0x7f promises 127 bytes but three follow, while 0x03
  // is met exactly and fails in zlib instead.
  const BadFrame cases[] = {
      {"no screen size yet", fill, "", "", 0, "before the screen size", true},
      {"rectangle off the screen", Fill(5, 0, 4, 1, 0, 0, 0), "", "", 8, "outside the screen",
       false},
      {"empty rectangle", Fill(0, 0, 0, 1, 0, 0, 0), "", "", 8, "outside the screen", false},
      {"copy from off the screen", Copy(0, 0, 4, 4, 0, 1), "", "", 8, "outside the screen", false},
      {"copy after painting", fill + Copy(0, 0, 1, 1, 1, 0), "", "", 8, "copy after painting",
       false},
      {"copies of more than the screen", many_copies, "", "", 8, "copies of more than the screen",
       false},
      {"unknown command", std::string(1, 9) + Rect(0, 0, 1, 1), "", "", 8, "unknown screen command",
       false},
      {"cut short", fill.substr(0, 6), "", "", 8, "cut short", false},
      // Three colours take two bits; index 3 names no colour.
      {"palette index out of range", three_colours + std::string(1, '\xc0'), "", "", 8,
       "index out of range", false},
      {"video it does not carry", std::string(1, static_cast<char>(sf::kVideo)) + Rect(0, 0, 2, 2),
       "", "", 8, "does not carry", false},
      {"pixels cut short",
       std::string(1, static_cast<char>(sf::kPixels)) + Rect(0, 0, 2, 2) + std::string(11, 0), "",
       "", 8, "cut short", false},
      {"VP8 part that is not VP8", fill, "garbage", "", 8, "VP8", false},
      {"command part longer than the data", "", "", std::string("\x7f", 1) + "abc", 8, "cut short",
       true},
      {"not zlib", "", "", std::string("\x03", 1) + "xyz", 8, "do not inflate", true},
  };
  for (const BadFrame& c : cases) {
    FrameWriter writer;
    DecoderScreen decoder;
    std::string error;
    const std::string data = c.raw.empty() ? writer.Frame(c.commands, c.video) : c.raw;
    EXPECT_FALSE(decoder.DecodePacket(Packet(data, c.width), &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
    EXPECT_EQ(c.breaks, decoder.broken()) << c.name;
    // The next frame of the same stream: decoded, unless the stream broke.
    error.clear();
    // This packet announces the screen size, so even the case that lacked one is now refused for
    // the broken stream alone.
    const bool decoded = decoder.DecodePacket(Packet(writer.Frame(fill)), &error);
    EXPECT_EQ(!c.breaks, decoded) << c.name << ": " << error;
    if (c.breaks) {
      EXPECT_NE(std::string::npos, error.find("broke")) << c.name << ": " << error;
    }
  }
  DecoderScreen decoder;
  std::string error;
  // The data is empty, which would otherwise be accepted, so the refusal comes from the announced
  // size.
  EXPECT_FALSE(decoder.DecodePacket(Packet("", 20000, 10), &error));
  EXPECT_NE(std::string::npos, error.find("unusable screen size")) << error;
}

}  // namespace
}  // namespace duvazedi
