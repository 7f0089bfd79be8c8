#include "duvazedi/host/encoder_factory.h"

#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/encoder_screen.h"
#include "duvazedi/codec/encoder_vp8.h"

namespace duvazedi {

static_assert(protocol::ChannelConfig::kScreenPixelsVersion == screen_format::kPixelsVersion,
              "the session and the screen format agree on the version with PIXELS");

std::unique_ptr<Encoder> CreateEncoder(const protocol::SessionConfig& config) {
  switch (config.video_config().codec) {
    case protocol::ChannelConfig::CODEC_VERBATIM:
      return EncoderRowBased::CreateVerbatimEncoder();
    case protocol::ChannelConfig::CODEC_ZIP:
      return EncoderRowBased::CreateZlibEncoder();
    case protocol::ChannelConfig::CODEC_VP8:
      return std::make_unique<EncoderVp8>();
    case protocol::ChannelConfig::CODEC_SCREEN:
      return std::make_unique<EncoderScreen>(config.video_config().version);
    default:
      return nullptr;
  }
}

std::unique_ptr<protocol::CandidateSessionConfig> CreateHostSessionConfig(
    const HostFeatures& features) {
  auto config = protocol::CandidateSessionConfig::CreateDefault();
  // After VP8, the codecs the host has encoders for; the client's order decides. The
  // row-based ones are lossless, which a helper reading fine print may prefer.
  // The screen codec in each format version it speaks.
  for (protocol::ChannelConfig::Codec codec :
       {protocol::ChannelConfig::CODEC_SCREEN, protocol::ChannelConfig::CODEC_ZIP,
        protocol::ChannelConfig::CODEC_VERBATIM}) {
    for (const protocol::ChannelConfig& video :
         protocol::CandidateSessionConfig::VideoConfigsFor(codec)) {
      config->mutable_video_configs()->push_back(video);
    }
  }
  config->mutable_extensions()->AddFrameRate(protocol::SessionExtensions::kMaxFramesPerSecond);
  protocol::SessionExtensions* extensions = config->mutable_extensions();
  if (features.cursor) extensions->AddCursor();
  if (features.clipboard) extensions->Add({protocol::SessionExtensions::kClipboard, {}});
  if (features.monitors) extensions->Add({protocol::SessionExtensions::kMonitors, {}});
  extensions->Add({protocol::SessionExtensions::kWatchOnly, {}});
  return config;
}

}  // namespace duvazedi
