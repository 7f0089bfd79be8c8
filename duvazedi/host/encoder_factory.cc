#include "duvazedi/host/encoder_factory.h"

#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/encoder_vp8.h"

namespace duvazedi {

std::unique_ptr<Encoder> CreateEncoder(const protocol::SessionConfig& config) {
  switch (config.video_config().codec) {
    case protocol::ChannelConfig::CODEC_VERBATIM:
      return EncoderRowBased::CreateVerbatimEncoder();
    case protocol::ChannelConfig::CODEC_ZIP:
      return EncoderRowBased::CreateZlibEncoder();
    case protocol::ChannelConfig::CODEC_VP8:
      return std::make_unique<EncoderVp8>();
    default:
      return nullptr;
  }
}

}  // namespace duvazedi
