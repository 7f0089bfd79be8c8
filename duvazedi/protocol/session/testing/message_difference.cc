/*
 * Compares two values in a fixed order and stops at the first difference, returned as text with
 * the first argument's value on the left. Each helper returns an empty string for "same", so
 * callers chain checks by testing for empty. MessageDifference covers the addressing and action
 * fields, then the description, the candidates and the info element. Nothing passed in is changed.
 */
#include "duvazedi/protocol/session/testing/message_difference.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace duvazedi {
namespace protocol {

namespace {

// The fields print as numbers: transport 1, version 2 and codec 3 give "1/2/3".
std::string ConfigText(const ChannelConfig& c) {
  return std::to_string(c.transport) + "/" + std::to_string(c.version) + "/" +
         std::to_string(c.codec);
}

std::string ListDifference(const char* kind, const std::vector<ChannelConfig>& a,
                           const std::vector<ChannelConfig>& b) {
  // Equal sizes let the loop index both lists. Order counts: {A, B} against {B, A} differs at
  // config 0.
  if (a.size() != b.size()) {
    return std::string(kind) + " configs: " + std::to_string(a.size()) + " vs " +
           std::to_string(b.size());
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) {
      return std::string(kind) + " config " + std::to_string(i) + ": " + ConfigText(a[i]) + " vs " +
             ConfigText(b[i]);
    }
  }
  return std::string();
}

std::string ElementDifference(const char* what, const xmpp::XmlElement* a,
                              const xmpp::XmlElement* b) {
  if (!a && !b) return std::string();
  // Exactly one is null here. The first argument is taken as the earlier state, so an element only
  // in it is "lost" and one only in the second has "appeared".
  if (!a || !b) return std::string(what) + (a ? " lost" : " appeared");
  // Elements are the same when their Str() text is the same.
  if (a->Str() != b->Str()) return std::string(what) + ": " + a->Str() + " vs " + b->Str();
  return std::string();
}

// Bit for bit, so that a NaN is the same as itself and -0 differs from 0.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string CandidateDifference(size_t i, const jingle_glue::Candidate& a,
                                const jingle_glue::Candidate& b) {
  const std::string at = "candidate " + std::to_string(i) + " ";
  if (a.name != b.name) return at + "name: " + a.name + " vs " + b.name;
  if (!(a.address == b.address))
    return at + "address: " + a.address.ToString() + " vs " + b.address.ToString();
  if (a.type != b.type) return at + "type: " + a.type + " vs " + b.type;
  if (a.protocol != b.protocol) return at + "protocol: " + a.protocol + " vs " + b.protocol;
  if (a.username != b.username) return at + "username: " + a.username + " vs " + b.username;
  // Only the fact is reported; neither password enters the text.
  if (a.password != b.password) return at + "password differs";
  // The comparison is finer than the printed text, which has six decimals: 0.5 and the next float
  // above it differ, yet both print as 0.500000.
  if (!SameFloat(a.preference, b.preference))
    return at + "preference: " + std::to_string(a.preference) + " vs " +
           std::to_string(b.preference);
  if (a.generation != b.generation)
    return at + "generation: " + std::to_string(a.generation) + " vs " +
           std::to_string(b.generation);
  return std::string();
}

}  // namespace

std::string DescriptionDifference(const ContentDescription* a, const ContentDescription* b) {
  if (!a && !b) return std::string();
  if (!a || !b) return std::string("description ") + (a ? "lost" : "appeared");
  const CandidateSessionConfig* ca = a->config();
  const CandidateSessionConfig* cb = b->config();
  // At least one config is null here, so ca == cb holds only when both are. Either way the
  // comparison ends, as the lists below need both configs.
  if (!ca || !cb) return ca == cb ? std::string() : "description config lost";
  std::string d = ListDifference("control", ca->control_configs(), cb->control_configs());
  // Each later check runs only while d is still empty, so the first difference found is the one
  // returned.
  if (d.empty()) d = ListDifference("event", ca->event_configs(), cb->event_configs());
  if (d.empty()) d = ListDifference("video", ca->video_configs(), cb->video_configs());
  // Only the list sizes are printed, so two lists of equal length with different contents read
  // like "extensions: 2 vs 2".
  if (d.empty() && !(ca->extensions() == cb->extensions())) {
    d = "extensions: " + std::to_string(ca->extensions().list().size()) + " vs " +
        std::to_string(cb->extensions().list().size());
  }
  if (d.empty())
    d = ElementDifference("authentication", a->authenticator_message(), b->authenticator_message());
  return d;
}

std::string MessageDifference(const JingleMessage& a, const JingleMessage& b) {
  if (a.from != b.from) return "from: " + a.from + " vs " + b.from;
  if (a.to != b.to) return "to: " + a.to + " vs " + b.to;
  if (a.action != b.action)
    return "action: " + std::to_string(a.action) + " vs " + std::to_string(b.action);
  if (a.sid != b.sid) return "sid: " + a.sid + " vs " + b.sid;
  if (a.reason != b.reason)
    return "reason: " + std::to_string(a.reason) + " vs " + std::to_string(b.reason);
  std::string d = DescriptionDifference(a.description.get(), b.description.get());
  if (!d.empty()) return d;
  // The loop below tests only the first list's end while advancing both iterators, so unequal
  // lengths must return before it.
  if (a.candidates.size() != b.candidates.size()) {
    return "candidates: " + std::to_string(a.candidates.size()) + " vs " +
           std::to_string(b.candidates.size());
  }
  // Counts from zero and serves only to label the candidate in the text.
  size_t i = 0;
  for (auto ia = a.candidates.begin(), ib = b.candidates.begin(); ia != a.candidates.end();
       ++ia, ++ib, ++i) {
    d = CandidateDifference(i, *ia, *ib);
    if (!d.empty()) return d;
  }
  // Reached only when all else matched, so its empty result means the messages are the same. Both
  // info elements may be null.
  return ElementDifference("info", a.info.get(), b.info.get());
}

}  // namespace protocol
}  // namespace duvazedi
