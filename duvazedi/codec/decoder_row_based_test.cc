/*
 * Runs the verbatim and zlib decoders against packets from the matching encoder and against
 * hand-made broken ones. RoundTrip encodes the dirty rectangles of a TestFrame, decodes each
 * packet and leaves the result in decoder_, whose picture the tests then compare with the source
 * pixels. Encoder and decoder live as long as one test, so a second RoundTrip goes on from the
 * picture and state that earlier packets left. The suite is instantiated once per encoding through
 * CodecCase.
 */
#include "duvazedi/codec/decoder_row_based.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/codec/compressor_zlib.h"
#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

// Holds factories rather than objects, so that each test builds its own encoder and decoder pair.
struct CodecCase {
  const char* name;
  std::unique_ptr<EncoderRowBased> (*encoder)();
  std::unique_ptr<DecoderRowBased> (*decoder)();
};

// |raw| as one complete zlib stream.
std::string Deflate(const std::string& raw) {
  CompressorZlib zlib;
  std::string out;
  uint8_t buf[4096];
  size_t pos = 0;
  bool again = true;
  // Output is drained 4096 bytes at a time. |pos| moves on by what was consumed, so input left
  // over from one call is offered again in the next until Process reports that it is done.
  while (again) {
    int consumed = 0, written = 0;
    again = zlib.Process(reinterpret_cast<const uint8_t*>(raw.data()) + pos,
                         static_cast<int>(raw.size() - pos), buf, sizeof(buf),
                         Compressor::COMPRESSOR_FINISH, &consumed, &written);
    pos += consumed;
    out.append(reinterpret_cast<char*>(buf), written);
  }
  return out;
}

// Packs the first three bytes, lowest first, to match what PixelAt returns: 1, 2, 3 gives
// 0x030201. The fourth byte is left out, so it is not compared.
uint32_t SourcePixel(TestFrame& frame, int x, int y) {
  const uint8_t* p = frame.pixel(x, y);
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

class DecoderRowBasedTest : public testing::TestWithParam<CodecCase> {
 protected:
  // Encodes |dirty| of |frame| and decodes every packet; answers the decoder's verdicts.
  std::vector<bool> RoundTrip(TestFrame& frame, const std::vector<ScreenRect>& dirty) {
    PacketCollector out;
    encoder_->Encode(frame.MakeCaptureData(dirty), false, out.callback());
    std::vector<bool> results;
    for (const auto& packet : out.packets) {
      std::string error;
      results.push_back(decoder_->DecodePacket(*packet, &error));
      // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be
      // used in a function that returns one.
      EXPECT_TRUE(results.back()) << error;
    }
    return results;
  }

  std::unique_ptr<EncoderRowBased> encoder_ = GetParam().encoder();
  std::unique_ptr<DecoderRowBased> decoder_ = GetParam().decoder();
};

// What the encoder sends paints exactly the dirty rectangles with the source's pixels,
// also when a rectangle spans several packets.
TEST_P(DecoderRowBasedTest, PaintsTheEncodersRectangles) {
  // The last rectangle below holds 700 * 500 * 4 = 1400000 bytes, and noise hardly deflates, so it
  // stays large in both encodings.
  TestFrame frame(700, 600);
  frame.FillNoise(7);
  const std::vector<ScreenRect> dirty = {ScreenRect::MakeLTRB(0, 0, 1, 1),
                                         ScreenRect::MakeLTRB(10, 2, 73, 40),
                                         ScreenRect::MakeLTRB(0, 100, 700, 600)};
  RoundTrip(frame, dirty);
  ASSERT_EQ(ScreenSize(700, 600), decoder_->size());
  // Three rectangles from one Encode call count as a single frame.
  EXPECT_EQ(1, decoder_->frames());
  ScreenRegion expected;
  for (const ScreenRect& r : dirty) expected.Union(r);
  EXPECT_EQ(expected, *decoder_->updated_region());
  for (const ScreenRect& r : dirty) {
    for (int y = r.top(); y < r.bottom(); ++y) {
      for (int x = r.left(); x < r.right(); ++x) {
        ASSERT_EQ(SourcePixel(frame, x, y), decoder_->PixelAt(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(0u, decoder_->PixelAt(5, 50));  // never painted
}

// Each bad packet is refused with a reason; the picture keeps what it had and the next
// good rectangle still decodes.
TEST_P(DecoderRowBasedTest, RefusesBrokenRectanglesAndGoesOn) {
  TestFrame frame(64, 32);
  frame.FillNoise(3);
  RoundTrip(frame, {ScreenRect::MakeSize(ScreenSize(64, 32))});
  const std::vector<uint8_t> before = decoder_->picture();
  // CodecCase carries no encoding value, so it is told from the decoder's factory.
  const VideoPacketFormat::Encoding encoding =
      GetParam().decoder == &DecoderRowBased::CreateZlibDecoder
          ? VideoPacketFormat::ENCODING_ZLIB
          : VideoPacketFormat::ENCODING_VERBATIM;

  struct Bad {
    const char* what;
    VideoPacket packet;
  };
  std::vector<Bad> bad;
  // A one-packet rectangle whose rows decode to |raw_bytes| bytes (by default exactly the
  // rectangle's).
  auto first = [&](int x, int y, int w, int h, size_t raw_bytes = 0) {
    // Zero stands for the rectangle's own size, 64 bytes for 4 by 4. Negative sides count as zero,
    // so they cannot turn into a huge size_t.
    if (raw_bytes == 0) raw_bytes = 4 * static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0);
    const std::string raw(raw_bytes, '\x7f');
    VideoPacket p;
    p.set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET);
    p.mutable_format()->set_encoding(encoding);
    p.mutable_format()->set_x(x);
    p.mutable_format()->set_y(y);
    p.mutable_format()->set_width(w);
    p.mutable_format()->set_height(h);
    p.set_data(encoding == VideoPacketFormat::ENCODING_ZLIB ? Deflate(raw) : raw);
    return p;
  };
  bad.push_back({"off the screen", first(60, 0, 8, 8)});
  // x + width exceeds the int range here, so a bounds check that added them as int would overflow
  // instead of refusing.
  bad.push_back({"overflowing", first(2147483647, 0, 2, 1)});
  bad.push_back({"empty", first(0, 0, 0, 4)});
  bad.push_back({"too few rows", first(0, 0, 4, 4, 10)});
  bad.push_back({"too many rows", first(0, 0, 4, 4, 4 * 4 * 4 + 100)});
  bad.push_back({"other encoding", first(0, 0, 4, 4)});
  // The rows are valid for this decoder, so the changed encoding is what has to be refused.
  bad.back().packet.mutable_format()->set_encoding(VideoPacketFormat::ENCODING_VP8);
  bad.push_back({"huge screen", first(0, 0, 4, 4)});
  bad.back().packet.mutable_format()->set_screen_width(1 << 20);
  bad.back().packet.mutable_format()->set_screen_height(1 << 20);
  VideoPacket orphan;
  orphan.set_flags(VideoPacket::LAST_PACKET);
  orphan.set_data("rows");
  bad.push_back({"without its first packet", orphan});

  // One decoder takes all the bad packets in turn, so each also meets the state that the refusal
  // before it left.
  for (const Bad& b : bad) {
    std::string error;
    EXPECT_FALSE(decoder_->DecodePacket(b.packet, &error)) << b.what;
    EXPECT_FALSE(error.empty()) << b.what;
    EXPECT_TRUE(before == decoder_->picture()) << b.what;
  }
  // The huge screen must not have replaced the size either.
  EXPECT_EQ(ScreenSize(64, 32), decoder_->size());

  // A new seed makes the source differ from the old picture, so the match at (9, 9) comes from the
  // rectangle just sent.
  frame.FillNoise(4);
  RoundTrip(frame, {ScreenRect::MakeLTRB(8, 8, 16, 16)});
  EXPECT_EQ(SourcePixel(frame, 9, 9), decoder_->PixelAt(9, 9));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderRowBasedTest,
                         testing::Values(CodecCase{"Verbatim",
                                                   &EncoderRowBased::CreateVerbatimEncoder,
                                                   &DecoderRowBased::CreateVerbatimDecoder},
                                         CodecCase{"Zlib", &EncoderRowBased::CreateZlibEncoder,
                                                   &DecoderRowBased::CreateZlibDecoder}),
                         base::NameMember());

}  // namespace
}  // namespace duvazedi
