#include "duvazedi/host/encoder_factory.h"

#include <gtest/gtest.h>

#include "duvazedi/codec/testing/codec_test_util.h"

namespace duvazedi {
namespace {

// Each codec a session can name gets the encoder whose packets say that encoding.
TEST(CreateEncoderTest, FollowsTheVideoChannelsCodec) {
  struct Case {
    protocol::ChannelConfig::Codec codec;
    VideoPacketFormat::Encoding encoding;
  };
  for (Case c : {Case{protocol::ChannelConfig::CODEC_VERBATIM, VideoPacketFormat::ENCODING_VERBATIM},
                 Case{protocol::ChannelConfig::CODEC_ZIP, VideoPacketFormat::ENCODING_ZLIB},
                 Case{protocol::ChannelConfig::CODEC_VP8, VideoPacketFormat::ENCODING_VP8}}) {
    protocol::SessionConfig config;
    config.set_video_config(
        protocol::ChannelConfig(protocol::ChannelConfig::TRANSPORT_STREAM, 0, c.codec));
    std::unique_ptr<Encoder> encoder = CreateEncoder(config);
    ASSERT_TRUE(encoder) << c.codec;
    TestFrame frame(32, 32);
    PacketCollector packets;
    encoder->Encode(frame.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 32, 32)}), false,
                    packets.callback());
    ASSERT_FALSE(packets.packets.empty()) << c.codec;
    EXPECT_EQ(c.encoding, packets.packets[0]->format().encoding()) << c.codec;
  }
  protocol::SessionConfig undefined;
  EXPECT_FALSE(CreateEncoder(undefined));
}

}  // namespace
}  // namespace duvazedi
