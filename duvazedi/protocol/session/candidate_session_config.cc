/*
 * Holds the channel settings one side is willing to use, as a preference-ordered list for each of
 * control, event and video, and narrows them to a single session configuration. One side builds a
 * candidate and offers it, the other calls Select to pick a common entry per channel, and
 * GetFinalConfig reads back a candidate that has been cut down to one choice each.
 */
#include "duvazedi/protocol/session/candidate_session_config.h"

#include <algorithm>

namespace duvazedi {
namespace protocol {
namespace {

bool Contains(const std::vector<ChannelConfig>& list, const ChannelConfig& config) {
  return std::find(list.begin(), list.end(), config) != list.end();
}

// The first entry of |offer| (in the peer's order of preference) that |ours| holds.
bool SelectCommon(const std::vector<ChannelConfig>& ours, const std::vector<ChannelConfig>& offer,
                  ChannelConfig* result) {
  // The outer loop runs over the offer, so the peer's order decides: with ours as [A, B] and an
  // offer of [B, A], the result is B. Without a match, result is left untouched.
  for (const ChannelConfig& config : offer) {
    if (Contains(ours, config)) {
      *result = config;
      return true;
    }
  }
  return false;
}

}  // namespace

// With its lists empty, such a candidate supports nothing, and both Select and GetFinalConfig fail
// until all three are filled.
std::unique_ptr<CandidateSessionConfig> CandidateSessionConfig::CreateEmpty() {
  return std::make_unique<CandidateSessionConfig>();
}

std::unique_ptr<CandidateSessionConfig> CandidateSessionConfig::CreateDefault() {
  auto result = CreateEmpty();
  result->control_configs_.push_back(
      ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_UNDEFINED));
  result->event_configs_.push_back(
      ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_UNDEFINED));
  result->video_configs_.push_back(
      ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_VP8));
  return result;
}

// Puts exactly one entry in each list, which is the form GetFinalConfig accepts.
std::unique_ptr<CandidateSessionConfig> CandidateSessionConfig::CreateFrom(
    const SessionConfig& config) {
  auto result = CreateEmpty();
  result->control_configs_.push_back(config.control_config());
  result->event_configs_.push_back(config.event_config());
  result->video_configs_.push_back(config.video_config());
  result->extensions_ = config.extensions();
  return result;
}

std::vector<ChannelConfig> CandidateSessionConfig::VideoConfigsFor(ChannelConfig::Codec codec) {
  std::vector<ChannelConfig> configs;
  // The screen codec gets two entries, with kScreenPixelsVersion first so that a peer knowing both
  // picks it and another can fall back to version 2. Other codecs get version 2 alone.
  if (codec == ChannelConfig::CODEC_SCREEN) {
    configs.emplace_back(ChannelConfig::TRANSPORT_STREAM, ChannelConfig::kScreenPixelsVersion,
                         codec);
  }
  configs.emplace_back(ChannelConfig::TRANSPORT_STREAM, 2, codec);
  return configs;
}

std::unique_ptr<CandidateSessionConfig> CandidateSessionConfig::Clone() const {
  return std::make_unique<CandidateSessionConfig>(*this);
}

// Extensions are not looked at; only the three channels decide.
bool CandidateSessionConfig::IsSupported(const SessionConfig& config) const {
  return Contains(control_configs_, config.control_config()) &&
         Contains(event_configs_, config.event_config()) &&
         Contains(video_configs_, config.video_config());
}

bool CandidateSessionConfig::Select(const CandidateSessionConfig* client_config,
                                    SessionConfig* result) const {
  // Matches go into locals first, so a failure on any channel leaves result unchanged rather than
  // half filled.
  ChannelConfig control, event, video;
  if (!SelectCommon(control_configs_, client_config->control_configs_, &control) ||
      !SelectCommon(event_configs_, client_config->event_configs_, &event) ||
      !SelectCommon(video_configs_, client_config->video_configs_, &video)) {
    return false;
  }
  result->set_control_config(control);
  result->set_event_config(event);
  result->set_video_config(video);
  // Extensions are settled after the channels have matched and cannot make the selection fail.
  result->set_extensions(extensions_.SelectFrom(client_config->extensions_));
  return true;
}

bool CandidateSessionConfig::GetFinalConfig(SessionConfig* result) const {
  // An empty list means no choice and two entries mean an open one, so either is refused. A video
  // list holding both screen entries, for example, is not final.
  if (control_configs_.size() != 1 || event_configs_.size() != 1 || video_configs_.size() != 1) {
    return false;
  }
  result->set_control_config(control_configs_.front());
  result->set_event_config(event_configs_.front());
  result->set_video_config(video_configs_.front());
  result->set_extensions(extensions_);
  return true;
}

}  // namespace protocol
}  // namespace duvazedi
