// Channel and session configurations negotiated for a session.
#ifndef DUVAZEDI_PROTOCOL_SESSION_SESSION_CONFIG_H_
#define DUVAZEDI_PROTOCOL_SESSION_SESSION_CONFIG_H_

#include "duvazedi/protocol/session/session_extensions.h"

namespace duvazedi {
namespace protocol {

// One channel's configuration.
struct ChannelConfig {
  enum TransportType {
    TRANSPORT_STREAM = 0,
    TRANSPORT_DATAGRAM = 1,
    TRANSPORT_SRTP = 2,
    TRANSPORT_RTP_DTLS = 3,
  };

  enum Codec {
    CODEC_UNDEFINED = 0,  // control and event channels carry no codec
    CODEC_VERBATIM = 1,
    CODEC_ZIP = 2,
    CODEC_VP8 = 3,
    // Made for desktops: moved pixels copied, text lossless, VP8 only for natural pixels.
    CODEC_SCREEN = 4,
  };

  ChannelConfig() = default;
  ChannelConfig(TransportType transport, int version, Codec codec)
      : transport(transport), version(version), codec(codec) {}

  bool operator==(const ChannelConfig& other) const {
    return transport == other.transport && version == other.version && codec == other.codec;
  }
  bool operator!=(const ChannelConfig& other) const { return !(*this == other); }

  // The screen codec's format grows by versions: 2 is the first; 3 adds lossless pixels
  // of any number of colours and still pictures sent again exactly. A host keeps speaking
  // the version a client offered.
  static constexpr int kScreenPixelsVersion = 3;

  TransportType transport = TRANSPORT_STREAM;
  int version = 2;
  Codec codec = CODEC_UNDEFINED;
};

// The configuration chosen for one session: a config per channel and the extensions
// both sides agreed on.
class SessionConfig {
 public:
  SessionConfig() = default;

  const ChannelConfig& control_config() const { return control_config_; }
  const ChannelConfig& event_config() const { return event_config_; }
  const ChannelConfig& video_config() const { return video_config_; }

  void set_control_config(const ChannelConfig& control_config) { control_config_ = control_config; }
  void set_event_config(const ChannelConfig& event_config) { event_config_ = event_config; }
  void set_video_config(const ChannelConfig& video_config) { video_config_ = video_config; }

  const SessionExtensions& extensions() const { return extensions_; }
  void set_extensions(const SessionExtensions& extensions) { extensions_ = extensions; }

 private:
  ChannelConfig control_config_;
  ChannelConfig event_config_;
  ChannelConfig video_config_;
  SessionExtensions extensions_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_SESSION_CONFIG_H_
