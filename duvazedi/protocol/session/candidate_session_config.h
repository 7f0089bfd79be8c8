// What one side supports or offers: ordered lists of channel configurations (most
// preferred first) for the control, event and video channels, the session extensions it
// offers (session_extensions.h), and the negotiation rules.
#ifndef DUVAZEDI_PROTOCOL_SESSION_CANDIDATE_SESSION_CONFIG_H_
#define DUVAZEDI_PROTOCOL_SESSION_CANDIDATE_SESSION_CONFIG_H_

#include <memory>
#include <vector>

#include "duvazedi/protocol/session/session_config.h"

namespace duvazedi {
namespace protocol {

class CandidateSessionConfig {
 public:
  static std::unique_ptr<CandidateSessionConfig> CreateEmpty();
  // Control and event {stream, 2, undefined}, video {stream, 2, vp8}.
  static std::unique_ptr<CandidateSessionConfig> CreateDefault();
  // One entry per list: the configs of |config|, and its extensions.
  static std::unique_ptr<CandidateSessionConfig> CreateFrom(const SessionConfig& config);
  // The video channel configurations that offer |codec| over a stream, the newest format
  // first (a host that knows only an older one picks that).
  static std::vector<ChannelConfig> VideoConfigsFor(ChannelConfig::Codec codec);

  std::unique_ptr<CandidateSessionConfig> Clone() const;

  std::vector<ChannelConfig>* mutable_control_configs() { return &control_configs_; }
  std::vector<ChannelConfig>* mutable_event_configs() { return &event_configs_; }
  std::vector<ChannelConfig>* mutable_video_configs() { return &video_configs_; }
  const std::vector<ChannelConfig>& control_configs() const { return control_configs_; }
  const std::vector<ChannelConfig>& event_configs() const { return event_configs_; }
  const std::vector<ChannelConfig>& video_configs() const { return video_configs_; }
  const SessionExtensions& extensions() const { return extensions_; }
  SessionExtensions* mutable_extensions() { return &extensions_; }

  // Each chosen channel config occurs in the corresponding list.
  bool IsSupported(const SessionConfig& config) const;
  // Called on our own config with the peer's offer: per channel kind, the first entry of
  // the peer's list that we also support. False when some kind has no common entry. The
  // extensions are those both support, met by their rules; none of them fails a session.
  bool Select(const CandidateSessionConfig* client_config, SessionConfig* result) const;
  // Succeeds only when every list holds exactly one entry; the extensions are taken as
  // they are (the offering side meets them with its own, see SessionExtensions).
  bool GetFinalConfig(SessionConfig* result) const;

 private:
  std::vector<ChannelConfig> control_configs_;
  std::vector<ChannelConfig> event_configs_;
  std::vector<ChannelConfig> video_configs_;
  SessionExtensions extensions_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_CANDIDATE_SESSION_CONFIG_H_
