// Hostile streams against every decoder: whatever the packets say, the decoder holds no more
// than its memory bound after each packet, refuses what would need more, and decodes the
// next good frame (or, where the stream cannot go on, says so).
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/codec/decoder.h"
#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/codec/testing/codec_test_util.h"
#include "duvazedi/codec/testing/heap_meter.h"
#include "duvazedi/codec/testing/screen_frames.h"

namespace duvazedi {
namespace {

namespace sf = screen_format;

// Marks a packet that is a complete rectangle and a complete frame by itself.
constexpr int kFlagsWhole =
    VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME;

VideoPacket Packet(const std::string& data, int flags = kFlagsWhole, int width = 0,
                   int height = 0) {
  VideoPacket packet;
  packet.set_flags(flags);
  // A zero width leaves the screen size out of the packet.
  if (width) {
    packet.mutable_format()->set_screen_width(width);
    packet.mutable_format()->set_screen_height(height);
  }
  packet.set_data(data);
  return packet;
}

// A real VP8 key frame of |width| x |height|.
std::string Vp8KeyFrame(int width, int height) {
  EncoderVp8 encoder;
  PacketCollector packets;
  TestFrame frame(width, height);
  frame.FillScene(0);
  encoder.Encode(frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(width, height))}), true,
                 packets.callback());
  return packets.packets.empty() ? std::string() : packets.packets[0]->data();
}

// compressBound gives the worst-case size; compress2 then overwrites size with the real length, to
// which the string is cut. A failure gives an empty string.
std::string ZlibRows(const std::string& rows) {
  uLongf size = compressBound(rows.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9) != Z_OK) {
    return std::string();
  }
  out.resize(size);
  return out;
}

struct HostileStream {
  const char* name;
  // A function rather than a ready decoder, so that the test can start measuring memory before the
  // decoder exists.
  std::function<std::unique_ptr<Decoder>()> decoder;
  // The hostile packets, then what should decode afterwards (empty: the stream is broken).
  std::function<void(std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after)> make;
  // Text that the first refusal's reason must contain.
  const char* error;
};

std::unique_ptr<Decoder> Screen() { return std::make_unique<DecoderScreen>(); }
std::unique_ptr<Decoder> Vp8() { return std::make_unique<DecoderVp8>(); }

const HostileStream kStreams[] = {
    {"screen_copies_of_the_whole_screen_300_times", Screen,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after) {
       ScreenFrameWriter writer;
       std::string copies;
       // Each copy covers the whole screen, 1920 x 1080 x 4 = 8294400 bytes, so holding all 300
       // would take about 2.5 GB.
       for (int i = 0; i < 300; ++i) copies += ScreenCopy(0, 0, 1920, 1080, 0, 0);
       hostile->push_back(Packet(writer.Frame(copies), kFlagsWhole, 1920, 1080));
       // The request has to stay tiny to show the contrast with the memory it asks for. A failed
       // assertion leaves only this lambda, so the test checks for it after calling make.
       ASSERT_LT(hostile->back().data().size(), 64u);
       after->push_back(Packet(writer.Frame(ScreenFill(0, 0, 1920, 1080, 1, 2, 3))));
     },
     "copies of more than the screen"},
    {"screen_endless_unfinished_frame", Screen,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>*) {
       // 41 MiB arrive without a packet that ends the frame. The payload alone stays below this
       // screen's bound of about 79 MiB, so the refusal itself is what matters here.
       hostile->push_back(Packet(std::string(1 << 20, 'x'), VideoPacket::FIRST_PACKET, 1920, 1080));
       for (int i = 0; i < 40; ++i) hostile->push_back(Packet(std::string(1 << 20, 'x'), 0));
     },
     "screen frame larger than"},
    {"screen_unfinished_frame_on_a_screen_that_shrinks", Screen,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>*) {
       // 8 MiB come with a 1920 x 1080 screen and 90 more with a 1 x 1 screen. Together they
       // exceed the roughly 79 MiB that the larger picture allows, so a decoder that kept them all
       // would fail.
       hostile->push_back(Packet(std::string(8 << 20, 'x'), VideoPacket::FIRST_PACKET, 1920, 1080));
       for (int i = 0; i < 90; ++i) hostile->push_back(Packet(std::string(1 << 20, 'x'), 0, 1, 1));
     },
     "screen frame larger than"},
    {"screen_vp8_part_larger_than_the_screen", Screen,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after) {
       ScreenFrameWriter writer;
       // The frame announces a 64 x 64 screen but carries a 640 x 480 picture.
       hostile->push_back(
           Packet(writer.Frame(ScreenFill(0, 0, 1, 1, 0, 0, 0), Vp8KeyFrame(640, 480)), kFlagsWhole,
                  64, 64));
       after->push_back(Packet(writer.Frame(ScreenFill(0, 0, 64, 64, 1, 2, 3))));
     },
     "does not match the screen"},
    {"vp8_key_frame_header_of_16383x16383", Vp8,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after) {
       // 16383 is above kMaxDimension, so the header alone is reason to refuse.
       hostile->push_back(Packet(Vp8KeyFrameHeader(16383, 16383) + std::string(32, '\x55')));
       after->push_back(Packet(Vp8KeyFrame(320, 240)));
     },
     "VP8 key frame refused"},
    {"vp8_key_frame_header_of_8192x8192_with_a_broken_body", Vp8,
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after) {
       // 8192 is exactly the largest dimension allowed, so the refusal has to come from the body.
       // Sending it three times shows whether memory piles up between attempts; while no picture
       // has been accepted, the bound is just the 16 MiB constant.
       for (int i = 0; i < 3; ++i) {
         hostile->push_back(Packet(Vp8KeyFrameHeader(8192, 8192) + std::string(32, '\x55')));
       }
       after->push_back(Packet(Vp8KeyFrame(320, 240)));
     },
     "VP8 frame rejected"},
    {"zlib_rectangle_that_inflates_past_its_rows",
     [] { return std::unique_ptr<Decoder>(DecoderRowBased::CreateZlibDecoder()); },
     [](std::vector<VideoPacket>* hostile, std::vector<VideoPacket>* after) {
       // The data inflates to 64 MiB, about eight times the 8294400 bytes that the rectangle's
       // rows need.
       VideoPacket packet = Packet(ZlibRows(std::string(64 << 20, '\0')), kFlagsWhole, 1920, 1080);
       VideoPacketFormat* format = packet.mutable_format();
       format->set_encoding(VideoPacketFormat::ENCODING_ZLIB);
       format->set_width(1920);
       format->set_height(1080);
       hostile->push_back(packet);
       // One pixel, with no screen size of its own: it relies on the size that came with the
       // refused packet.
       VideoPacket good = Packet(ZlibRows(std::string(4, '\x7f')));
       good.mutable_format()->set_encoding(VideoPacketFormat::ENCODING_ZLIB);
       good.mutable_format()->set_width(1);
       good.mutable_format()->set_height(1);
       after->push_back(good);
     },
     "does not decode to its rows"},
};

class DecoderMemoryTest : public testing::TestWithParam<HostileStream> {};

TEST_P(DecoderMemoryTest, StaysWithinTheBoundAndRefuses) {
  const HostileStream& stream = GetParam();
  std::vector<VideoPacket> hostile, after;
  stream.make(&hostile, &after);
  ASSERT_FALSE(HasFatalFailure());

  // Started after the packets are built and before the decoder is, so that growth counts the
  // decoder's memory and not the test's input.
  const HeapMeter meter;
  std::unique_ptr<Decoder> decoder = stream.decoder();
  bool refused = false;
  for (size_t i = 0; i < hostile.size(); ++i) {
    std::string error;
    // DecodePacket stands first in the condition so that it still runs for each packet after a
    // refusal. Only the first reason is compared, as later packets may fail for another one.
    if (!decoder->DecodePacket(hostile[i], &error) && !refused) {
      refused = true;
      EXPECT_NE(std::string::npos, error.find(stream.error)) << "packet " << i << ": " << error;
    }
    // Worked out again after each packet, because accepting a larger picture raises the bound.
    const size_t bound = Decoder::MemoryBound(decoder->largest_picture_bytes());
    ASSERT_LE(meter.grown(), bound) << "after packet " << i;
  }
  EXPECT_TRUE(refused);

  // Checks both ways: a stream with nothing to follow must report itself broken, and one with good
  // packets to come must not.
  EXPECT_EQ(after.empty(), decoder->broken());
  // Hostile packets may have completed frames too, so the good ones are counted from here.
  const int frames = decoder->frames();
  for (const VideoPacket& packet : after) {
    std::string error;
    EXPECT_TRUE(decoder->DecodePacket(packet, &error)) << error;
  }
  if (!after.empty()) {
    // Each good packet must complete exactly one frame.
    EXPECT_EQ(frames + static_cast<int>(after.size()), decoder->frames());
  }
  // Recovery has to respect the bound as well.
  EXPECT_LE(meter.grown(), Decoder::MemoryBound(decoder->largest_picture_bytes()));
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderMemoryTest, testing::ValuesIn(kStreams),
                         base::NameMember());

}  // namespace
}  // namespace duvazedi
