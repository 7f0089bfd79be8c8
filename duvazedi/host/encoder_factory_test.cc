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
  for (Case c :
       {Case{protocol::ChannelConfig::CODEC_VERBATIM, VideoPacketFormat::ENCODING_VERBATIM},
        Case{protocol::ChannelConfig::CODEC_ZIP, VideoPacketFormat::ENCODING_ZLIB},
        Case{protocol::ChannelConfig::CODEC_VP8, VideoPacketFormat::ENCODING_VP8},
        // The screen codec says so in content_encoding instead.
        Case{protocol::ChannelConfig::CODEC_SCREEN, VideoPacketFormat::ENCODING_INVALID}}) {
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
    EXPECT_EQ(c.codec == protocol::ChannelConfig::CODEC_SCREEN,
              packets.packets[0]->format().content_encoding() ==
                  VideoPacketFormat::CONTENT_ENCODING_SCREEN)
        << c.codec;
  }
  protocol::SessionConfig undefined;
  EXPECT_FALSE(CreateEncoder(undefined));
}

using protocol::ChannelConfig;

// Stream transport and version 2 are what the host lists its codecs with, so a case built this way
// differs from the offer in codec alone.
ChannelConfig Video(ChannelConfig::Codec codec) {
  return ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 2, codec);
}

struct Offer {
  const char* name;
  std::vector<ChannelConfig> video;
  bool accepted;
  ChannelConfig::Codec chosen;
  int version = 2;
};

TEST(CreateHostSessionConfigTest, TheClientsOrderPicksAmongTheHostsCodecs) {
  const Offer offers[] = {
      // An older client knows only the screen format's first version, and gets it.
      {"screen first",
       {Video(ChannelConfig::CODEC_SCREEN), Video(ChannelConfig::CODEC_VP8)},
       true,
       ChannelConfig::CODEC_SCREEN},
      {"screen as a client of today offers it",
       protocol::CandidateSessionConfig::VideoConfigsFor(ChannelConfig::CODEC_SCREEN), true,
       ChannelConfig::CODEC_SCREEN, ChannelConfig::kScreenPixelsVersion},
      {"a screen version from the future, then the first",
       {ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 9, ChannelConfig::CODEC_SCREEN),
        Video(ChannelConfig::CODEC_SCREEN)},
       true,
       ChannelConfig::CODEC_SCREEN},
      {"vp8 first",
       {Video(ChannelConfig::CODEC_VP8), Video(ChannelConfig::CODEC_SCREEN)},
       true,
       ChannelConfig::CODEC_VP8},
      // The lossless row codecs are the host's too, when a client asks for them first.
      {"verbatim then vp8",
       {Video(ChannelConfig::CODEC_VERBATIM), Video(ChannelConfig::CODEC_VP8)},
       true,
       ChannelConfig::CODEC_VERBATIM},
      {"zip only", {Video(ChannelConfig::CODEC_ZIP)}, true, ChannelConfig::CODEC_ZIP},
      {"verbatim then zip",
       {Video(ChannelConfig::CODEC_VERBATIM), Video(ChannelConfig::CODEC_ZIP)},
       true,
       ChannelConfig::CODEC_VERBATIM},
      {"version 3 only",
       {ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 3, ChannelConfig::CODEC_VP8)},
       false,
       ChannelConfig::CODEC_UNDEFINED},
      {"screen over datagrams",
       {ChannelConfig(ChannelConfig::TRANSPORT_DATAGRAM, 2, ChannelConfig::CODEC_SCREEN)},
       false,
       ChannelConfig::CODEC_UNDEFINED},
  };
  for (const Offer& offer : offers) {
    auto client = protocol::CandidateSessionConfig::CreateDefault();
    client->mutable_video_configs()->assign(offer.video.begin(), offer.video.end());
    protocol::SessionConfig config;
    EXPECT_EQ(offer.accepted, CreateHostSessionConfig()->Select(client.get(), &config))
        << offer.name;
    if (offer.accepted) {
      EXPECT_EQ(offer.chosen, config.video_config().codec) << offer.name;
      EXPECT_EQ(offer.version, config.video_config().version) << offer.name;
    }
  }
}

}  // namespace
}  // namespace duvazedi
