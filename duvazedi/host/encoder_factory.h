// Which encoder serves a session: the one its video channel's configuration names.
#ifndef DUVAZEDI_HOST_ENCODER_FACTORY_H_
#define DUVAZEDI_HOST_ENCODER_FACTORY_H_

#include <memory>

#include "duvazedi/codec/encoder.h"
#include "duvazedi/protocol/session/session_config.h"

namespace duvazedi {

// CODEC_VERBATIM and CODEC_ZIP: the row-based encoder with that compressor; CODEC_VP8:
// the VP8 encoder; null for any other codec. Any thread; the encoder is then used on the
// encode thread only.
std::unique_ptr<Encoder> CreateEncoder(const protocol::SessionConfig& config);

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_ENCODER_FACTORY_H_
