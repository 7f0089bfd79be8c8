/*
 * Exercises negotiation on the default config and on lists edited through the mutable accessors.
 * The cases cover whose preference order wins, failure without a common entry, and the rule that a
 * final config needs exactly one entry per list.
 */
#include "duvazedi/protocol/session/candidate_session_config.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace protocol {
namespace {

const ChannelConfig kStreamControl(ChannelConfig::TRANSPORT_STREAM, 2,
                                   ChannelConfig::CODEC_UNDEFINED);
const ChannelConfig kVp8(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_VP8);
const ChannelConfig kVerbatim(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_VERBATIM);
const ChannelConfig kZip(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_ZIP);

TEST(CandidateSessionConfigTest, SelectFollowsTheClientsOrder) {
  auto host = CandidateSessionConfig::CreateDefault();
  auto client = CandidateSessionConfig::CreateDefault();
  // The default host has only vp8, so the client's first choice, verbatim, is skipped and its
  // second is taken.
  client->mutable_video_configs()->assign({kVerbatim, kVp8});
  SessionConfig config;
  ASSERT_TRUE(host->Select(client.get(), &config));
  EXPECT_EQ(kVp8, config.video_config());
  EXPECT_EQ(kStreamControl, config.control_config());

  // Now the host holds verbatim too, though last. Had the host's order counted, vp8 would win
  // again.
  host->mutable_video_configs()->assign({kVp8, kZip, kVerbatim});
  ASSERT_TRUE(host->Select(client.get(), &config));
  EXPECT_EQ(kVerbatim, config.video_config());  // the client's first choice wins
}

TEST(CandidateSessionConfigTest, SelectFailsWithoutCommonEntry) {
  auto host = CandidateSessionConfig::CreateDefault();
  auto client = CandidateSessionConfig::CreateEmpty();
  // Differs from the default control entry in transport alone, which is enough to prevent a match.
  ChannelConfig datagram(ChannelConfig::TRANSPORT_DATAGRAM, 2, ChannelConfig::CODEC_UNDEFINED);
  client->mutable_control_configs()->push_back(datagram);
  client->mutable_event_configs()->push_back(datagram);
  client->mutable_video_configs()->push_back(
      ChannelConfig(ChannelConfig::TRANSPORT_DATAGRAM, 2, ChannelConfig::CODEC_VP8));
  SessionConfig config;
  EXPECT_FALSE(host->Select(client.get(), &config));
}

TEST(CandidateSessionConfigTest, IsSupportedAndFinalConfig) {
  auto host = CandidateSessionConfig::CreateDefault();
  SessionConfig config;
  ASSERT_TRUE(host->GetFinalConfig(&config));
  EXPECT_TRUE(host->IsSupported(config));
  // Zip is not in the default video list, while control and event still match, so the video check
  // alone decides.
  config.set_video_config(kZip);
  EXPECT_FALSE(host->IsSupported(config));

  auto from = CandidateSessionConfig::CreateFrom(config);
  SessionConfig final_config;
  ASSERT_TRUE(from->GetFinalConfig(&final_config));
  EXPECT_EQ(kZip, final_config.video_config());

  // The added entry equals the existing one, yet the list now has two entries and is no longer
  // final.
  from->mutable_event_configs()->push_back(kStreamControl);
  EXPECT_FALSE(from->GetFinalConfig(&final_config));
  EXPECT_FALSE(CandidateSessionConfig::CreateEmpty()->GetFinalConfig(&final_config));
  EXPECT_EQ(2u, from->Clone()->event_configs().size());
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
