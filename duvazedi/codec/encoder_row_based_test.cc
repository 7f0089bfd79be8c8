#include "duvazedi/codec/encoder_row_based.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/codec/compressor_verbatim.h"
#include "duvazedi/codec/compressor_zlib.h"
#include "duvazedi/codec/decompressor_zlib.h"
#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

constexpr int kFirst = VideoPacket::FIRST_PACKET;
constexpr int kLast = VideoPacket::LAST_PACKET;
constexpr int kEnd = VideoPacket::END_OF_FRAME;

// Copies the rectangle's rows back to back at four bytes per pixel, without the rest of the
// frame's rows between them, which is the layout EncodeRect feeds to its compressor.
std::string SourceRows(TestFrame& frame, const ScreenRect& r) {
  std::string rows;
  for (int y = r.top(); y < r.bottom(); ++y)
    rows.append(reinterpret_cast<const char*>(frame.pixel(r.left(), y)), 4 * r.width());
  return rows;
}

// Inflates one complete zlib stream; fails on trailing bytes or a truncated stream.
std::string InflateAlone(const std::string& in) {
  DecompressorZlib zlib;
  std::vector<uint8_t> out;
  // The bound of 64 MiB is far above any rectangle used here, so a failure points to the stream
  // and not to the limit.
  EXPECT_TRUE(zlib.Process(reinterpret_cast<const uint8_t*>(in.data()), in.size(), 64 << 20, &out));
  EXPECT_TRUE(zlib.finished());
  return std::string(out.begin(), out.end());
}

// One rectangle as the client would reassemble it from packets.
struct Decoded {
  ScreenRect rect;
  std::string data;
};

// Walks the packets as a client would: a rectangle starts at FIRST_PACKET and ends at
// LAST_PACKET; checks the flag discipline on the way.
std::vector<Decoded> Reassemble(const std::vector<std::unique_ptr<VideoPacket>>& packets,
                                VideoPacketFormat::Encoding encoding) {
  std::vector<Decoded> rects;
  // True between FIRST_PACKET and LAST_PACKET. A second start while it is set, or data while it is
  // clear, breaks the flag rules.
  bool open = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    const VideoPacket& p = *packets[i];
    if (p.flags() & kFirst) {
      EXPECT_FALSE(open) << "packet " << i;
      EXPECT_TRUE(p.has_format());
      EXPECT_EQ(encoding, p.format().encoding());
      rects.push_back({ScreenRect::MakeXYWH(p.format().x(), p.format().y(), p.format().width(),
                                            p.format().height()),
                       ""});
      open = true;
    } else {
      EXPECT_FALSE(p.has_format()) << "packet " << i;
    }
    EXPECT_TRUE(open) << "packet " << i;
    // The expectation above does not stop the function, and without an open rectangle rects may be
    // empty, which would make back() invalid.
    if (!open) break;
    rects.back().data += p.data();
    // END_OF_FRAME has to be on the final packet and on no other.
    EXPECT_EQ(i + 1 == packets.size(), (p.flags() & kEnd) != 0) << "packet " << i;
    if (p.flags() & kLast) {
      open = false;
      // Inflating waits for the last packet because a packet boundary can fall anywhere in the
      // zlib stream. Each rectangle gets its own decompressor, which proves that it does not lean
      // on an earlier one.
      if (encoding == VideoPacketFormat::ENCODING_ZLIB)
        rects.back().data = InflateAlone(rects.back().data);
    }
  }
  EXPECT_FALSE(open) << "last rectangle not closed";
  return rects;
}

// One run of the parameterized tests: the suffix for the test name, the factory to call, and the
// encoding that the packets must announce.
struct CodecCase {
  const char* name;
  std::unique_ptr<EncoderRowBased> (*create)();
  VideoPacketFormat::Encoding encoding;
};

class EncoderRowBasedTest : public testing::TestWithParam<CodecCase> {
 protected:
  // Each test gets a new encoder, so no screen size has been reported when it starts.
  std::unique_ptr<EncoderRowBased> encoder_ = GetParam().create();
  PacketCollector out_;
};

// Every rectangle comes back as exactly the source rows, in region order, each on its own.
TEST_P(EncoderRowBasedTest, RectanglesDecodeToSourceRows) {
  TestFrame frame(200, 120);
  frame.FillNoise(1);
  // A single pixel, a rectangle with an odd width of 63, and one that touches the frame's right
  // and bottom edges.
  const std::vector<ScreenRect> dirty = {ScreenRect::MakeLTRB(0, 0, 1, 1),
                                         ScreenRect::MakeLTRB(10, 2, 73, 40),
                                         ScreenRect::MakeLTRB(150, 60, 200, 120)};
  auto data = frame.MakeCaptureData(dirty);
  data->set_capture_time_ms(17);
  // The number does not fit in 32 bits, so a narrowing on the way would show.
  data->set_client_sequence_number(123456789012LL);
  encoder_->Encode(data, false, out_.callback());

  std::vector<Decoded> rects = Reassemble(out_.packets, GetParam().encoding);
  ASSERT_EQ(dirty.size(), rects.size());
  for (size_t i = 0; i < dirty.size(); ++i) {
    EXPECT_EQ(dirty[i], rects[i].rect);
    EXPECT_TRUE(SourceRows(frame, dirty[i]) == rects[i].data) << "rectangle " << i;
  }
  for (const auto& p : out_.packets) {
    bool last = p->flags() & kLast;
    // Time and sequence number travel on a rectangle's last packet; on the others the fields are
    // unset and read as zero.
    EXPECT_EQ(last ? 17 : 0, p->capture_time_ms());
    EXPECT_EQ(last ? 123456789012LL : 0, p->client_sequence_number());
    EXPECT_EQ(last, p->has_capture_time_ms());
  }
}

// Small screens: one packet per rectangle, flags 1|2 and, for the frame's last, 1|2|4.
TEST_P(EncoderRowBasedTest, FlagsOfTwoRectangles) {
  TestFrame frame(64, 64);
  frame.FillNoise(2);
  encoder_->Encode(frame.MakeCaptureData(
                       {ScreenRect::MakeLTRB(0, 0, 16, 16), ScreenRect::MakeLTRB(32, 32, 64, 64)}),
                   false, out_.callback());
  // The raw rectangles are 1024 and 4096 bytes, far below the packet size, so neither is split.
  ASSERT_EQ(2u, out_.packets.size());
  EXPECT_EQ(kFirst | kLast, out_.packets[0]->flags());
  EXPECT_EQ(kFirst | kLast | kEnd, out_.packets[1]->flags());
}

// The screen size goes with the first rectangle of the first frame and after each change.
TEST_P(EncoderRowBasedTest, ScreenSizeOnlyAfterChange) {
  TestFrame big(64, 48), small(32, 16);
  const std::vector<ScreenRect> two = {ScreenRect::MakeLTRB(0, 0, 8, 8),
                                       ScreenRect::MakeLTRB(16, 8, 24, 16)};
  const struct {
    TestFrame* frame;
    int width;  // 0: no screen size expected
    // Going back to the first size must report it again: the encoder compares with the size it
    // sent last, not with all the sizes it has ever sent.
    int height;
  } kFrames[] = {{&big, 64, 48}, {&big, 0, 0}, {&small, 32, 16}, {&small, 0, 0}, {&big, 64, 48}};
  for (const auto& f : kFrames) {
    out_.packets.clear();
    encoder_->Encode(f.frame->MakeCaptureData(two), false, out_.callback());
    ASSERT_EQ(2u, out_.packets.size());
    const VideoPacketFormat& first = out_.packets[0]->format();
    EXPECT_EQ(f.width != 0, first.has_screen_width());
    EXPECT_EQ(f.width != 0, first.has_screen_height());
    EXPECT_EQ(f.width, first.screen_width());
    EXPECT_EQ(f.height, first.screen_height());
    EXPECT_FALSE(out_.packets[1]->format().has_screen_width());
  }
}

// Nothing to send still ends the frame, so the recorder's frame accounting goes on.
TEST_P(EncoderRowBasedTest, EmptyRegionEndsTheFrame) {
  TestFrame frame(32, 32);
  encoder_->Encode(frame.MakeCaptureData({}), false, out_.callback());
  ASSERT_EQ(1u, out_.packets.size());
  EXPECT_EQ(kEnd, out_.packets[0]->flags());
  EXPECT_FALSE(out_.packets[0]->has_data());
  EXPECT_FALSE(out_.packets[0]->has_format());
}

// Rectangles left over from a larger screen are clipped to the frame, not read past it.
TEST_P(EncoderRowBasedTest, RectanglesAreClippedToTheFrame) {
  TestFrame frame(40, 30, 0);
  frame.FillNoise(3);
  // The first rectangle is cut to x 0 to 10 and y 20 to 30. The second starts at x = 100 in a
  // frame 40 wide and disappears, so the first must also end the frame, which Reassemble checks.
  encoder_->Encode(frame.MakeCaptureData({ScreenRect::MakeLTRB(-5, 20, 10, 50),
                                          ScreenRect::MakeLTRB(100, 0, 200, 10)}),
                   false, out_.callback());
  std::vector<Decoded> rects = Reassemble(out_.packets, GetParam().encoding);
  ASSERT_EQ(1u, rects.size());
  EXPECT_EQ(ScreenRect::MakeLTRB(0, 20, 10, 30), rects[0].rect);
  EXPECT_TRUE(SourceRows(frame, rects[0].rect) == rects[0].data);
}

// A rectangle larger than one packet is cut at exactly the packet size.
TEST_P(EncoderRowBasedTest, LargeRectangleSpansPackets) {
  TestFrame frame(640, 640, 0);
  frame.FillNoise(4);
  const ScreenRect rect = ScreenRect::MakeLTRB(20, 30, 620, 630);  // 600 x 600
  encoder_->Encode(frame.MakeCaptureData({rect}), false, out_.callback());
  // The raw rectangle is 600 * 600 * 4 = 1440000 bytes of noise, which has to stay above 1048576
  // bytes even after zlib for this to hold.
  ASSERT_GE(out_.packets.size(), 2u);
  for (size_t i = 0; i + 1 < out_.packets.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(EncoderRowBased::kPacketSize), out_.packets[i]->data().size());
  std::vector<Decoded> rects = Reassemble(out_.packets, GetParam().encoding);
  ASSERT_EQ(1u, rects.size());
  EXPECT_TRUE(SourceRows(frame, rect) == rects[0].data);
  if (GetParam().encoding == VideoPacketFormat::ENCODING_VERBATIM) {
    ASSERT_EQ(2u, out_.packets.size());
    EXPECT_EQ(1048576u, out_.packets[0]->data().size());
    // What is left of the rectangle after one full packet: 1440000 - 1048576 = 391424.
    EXPECT_EQ(391424u, out_.packets[1]->data().size());
    EXPECT_EQ(kFirst, out_.packets[0]->flags());
    EXPECT_EQ(kLast | kEnd, out_.packets[1]->flags());
  }
}

TEST_P(EncoderRowBasedTest, OtherPixelFormatsAreFatal) {
  TestFrame frame(8, 8);
  auto data = frame.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 8, 8)}, media::VideoFrame::INVALID);
  // The statement runs in a child process, so the failed CHECK does not end the test program. The
  // pattern is a regular expression, hence the escaped brackets and dots.
  EXPECT_DEATH(encoder_->Encode(data, false, out_.callback()),
               "Check failed: capture_data->pixel_format\\(\\) == media::VideoFrame::RGB32\\. "
               "RowBased Encoder only works with RGB32\\. Got 0");
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderRowBasedTest,
                         testing::Values(CodecCase{"Zlib", &EncoderRowBased::CreateZlibEncoder,
                                                   VideoPacketFormat::ENCODING_ZLIB},
                                         CodecCase{"Verbatim",
                                                   &EncoderRowBased::CreateVerbatimEncoder,
                                                   VideoPacketFormat::ENCODING_VERBATIM}),
                         base::NameMember());

// Records how the encoder drives its compressor.
class RecordingCompressor : public CompressorVerbatim {
 public:
  // Notes the flush mode and leaves the work to the verbatim compressor, so the encoder's
  // behaviour does not change.
  bool Process(const uint8_t* input_data, int input_size, uint8_t* output_data, int output_size,
               CompressorFlush flush, int* consumed, int* written) override {
    flushes.push_back(flush);
    return CompressorVerbatim::Process(input_data, input_size, output_data, output_size, flush,
                                       consumed, written);
  }
  std::vector<CompressorFlush> flushes;
};

TEST(EncoderRowBasedDriveTest, OnePixelIsOneFinishCall) {
  auto compressor = std::make_unique<RecordingCompressor>();
  // The encoder takes ownership of the compressor in the next step; this pointer stays valid as
  // long as the encoder lives.
  RecordingCompressor* recorder = compressor.get();
  EncoderRowBased encoder(VideoPacketFormat::ENCODING_VERBATIM, std::move(compressor));
  TestFrame frame(4, 4);
  PacketCollector out;
  encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeLTRB(1, 1, 2, 2)}), false, out.callback());
  // The only row is also the last one, so the first call already asks to finish and no call
  // without a flush comes before it.
  EXPECT_EQ(std::vector<Compressor::CompressorFlush>({Compressor::COMPRESSOR_FINISH}),
            recorder->flushes);
  ASSERT_EQ(1u, out.packets.size());
  EXPECT_EQ(kFirst | kLast | kEnd, out.packets[0]->flags());
  EXPECT_EQ(4u, out.packets[0]->data().size());
}

// Small packets force the zlib output to be cut mid-stream many times; the pieces still
// join into one stream.
TEST(EncoderRowBasedDriveTest, ZlibAcrossSmallPackets) {
  EncoderRowBased encoder(VideoPacketFormat::ENCODING_ZLIB, std::make_unique<CompressorZlib>(), 97);
  TestFrame frame(100, 50);
  frame.FillNoise(5);
  const ScreenRect rect = ScreenRect::MakeLTRB(3, 4, 99, 49);
  PacketCollector out;
  encoder.Encode(frame.MakeCaptureData({rect}), false, out.callback());
  // The 96 x 45 rectangle holds 17280 raw bytes, about 178 packets of 97 bytes, so the limit of
  // 100 leaves room for some compression.
  ASSERT_GT(out.packets.size(), 100u);
  for (size_t i = 0; i + 1 < out.packets.size(); ++i) EXPECT_EQ(97u, out.packets[i]->data().size());
  std::vector<Decoded> rects = Reassemble(out.packets, VideoPacketFormat::ENCODING_ZLIB);
  ASSERT_EQ(1u, rects.size());
  EXPECT_TRUE(SourceRows(frame, rect) == rects[0].data);
}

}  // namespace
}  // namespace duvazedi
