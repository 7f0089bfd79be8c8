// Which encoder serves a session: the one its video channel's configuration names; and the
// video codecs the host offers.
#ifndef DUVAZEDI_HOST_ENCODER_FACTORY_H_
#define DUVAZEDI_HOST_ENCODER_FACTORY_H_

#include <memory>

#include "duvazedi/codec/encoder.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/session_config.h"

namespace duvazedi {

// CODEC_VERBATIM and CODEC_ZIP: the row-based encoder with that compressor; CODEC_VP8:
// the VP8 encoder; CODEC_SCREEN: the screen-content encoder; null for any other codec. Any
// thread; the encoder is then used on the encode thread only.
std::unique_ptr<Encoder> CreateEncoder(const protocol::SessionConfig& config);

// What the local desktop lets a host offer beyond the picture.
struct HostFeatures {
  bool cursor = false;     // it has a cursor source
  bool clipboard = false;  // it has a clipboard
  bool monitors = false;   // it has a monitor source
};

// What the host accepts: the default configuration (VP8 video) plus the screen-content
// codec, and the extensions "frame-rate" (up to 60 a second), "watch-only" and, as
// |features| say, "cursor", "clipboard" and "monitors". The client's order of preference
// decides, so a client that offers only the original codecs and no extensions is served
// exactly as before.
std::unique_ptr<protocol::CandidateSessionConfig> CreateHostSessionConfig(
    const HostFeatures& features = {});

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_ENCODER_FACTORY_H_
