#include "duvazedi/protocol/session/jingle_messages.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/decimal.h"
#include "base/logging.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace protocol {

const char kJingleNamespace[] = "urn:xmpp:jingle:1";

namespace {

const char kDefaultTransportNamespace[] = "http://www.zeradovi.com/transport/p2p";
const char kContentName[] = "zevodederi";
const char kCreatorInitiator[] = "initiator";

// Read in both directions, by ParseAction and GetActionName. UNKNOWN_ACTION has no row: it stands
// for text that matched nothing and has no name to write.
const struct {
  JingleMessage::ActionType action;
  const char* name;
} kActions[] = {
    {JingleMessage::SESSION_INITIATE, "session-initiate"},
    {JingleMessage::SESSION_ACCEPT, "session-accept"},
    {JingleMessage::SESSION_TERMINATE, "session-terminate"},
    {JingleMessage::SESSION_INFO, "session-info"},
    {JingleMessage::TRANSPORT_INFO, "transport-info"},
};

// Serves ParseReason and ReasonName. UNKNOWN_REASON is left out, and ToXml takes it to mean that
// there is no reason to write.
const struct {
  JingleMessage::Reason reason;
  const char* name;
} kReasons[] = {
    {JingleMessage::SUCCESS, "success"},
    {JingleMessage::DECLINE, "decline"},
    {JingleMessage::GENERAL_ERROR, "general-error"},
    {JingleMessage::INCOMPATIBLE_PARAMETERS, "incompatible-parameters"},
};

xmpp::QName JingleQn(const char* local) { return xmpp::QName(kJingleNamespace, local); }
xmpp::QName TransportQn(const char* local) { return xmpp::QName(P2PTransportNamespace(), local); }
xmpp::QName Attr(const char* local) { return xmpp::QName("", local); }

JingleMessage::ActionType ParseAction(const std::string& text) {
  for (const auto& entry : kActions) {
    if (text == entry.name) return entry.action;
  }
  return JingleMessage::UNKNOWN_ACTION;
}

JingleMessage::Reason ParseReason(const std::string& text) {
  for (const auto& entry : kReasons) {
    if (text == entry.name) return entry.reason;
  }
  return JingleMessage::UNKNOWN_REASON;
}

// Null for a value without a row; ToXml treats that as fatal.
const char* ReasonName(JingleMessage::Reason reason) {
  for (const auto& entry : kReasons) {
    if (reason == entry.reason) return entry.name;
  }
  return nullptr;
}

// A decimal number: sign, digits with an optional fraction, an optional exponent. Not
// what strtod also reads: spaces, hexadecimal, "nan", "inf".
bool IsDecimalNumber(const std::string& text) {
  size_t i = 0;
  // Advances |i| past a run of digits and returns its length, so callers can tell an empty run
  // from a present one.
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, while "." and "-"
  // have none and fail.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // An exponent mark must be followed by a digit: "1e5" and "1e-5" pass, "1e" and "1e+" do not.
    if (digits() == 0) return false;
  }
  return i == text.size();
}

bool ParseInt(const std::string& text, long min, long max, long* value) {
  return base::ParseDecimal(text, min, max, value);
}

// A decimal number that a float holds (the preference is narrowed to one).
bool ParseFloat(const std::string& text, float* value) {
  if (!IsDecimalNumber(text)) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // Two limits apply: "1e400" overflows a double and sets ERANGE, while "1e39" is a fine double
  // but above the float maximum of about 3.4e38. Converting the latter to float would be undefined
  // behavior.
  if (*end != '\0' || errno == ERANGE || std::fabs(v) > std::numeric_limits<float>::max()) {
    return false;
  }
  *value = static_cast<float>(v);
  return true;
}

// The shortest decimal text that reads back to the same double.
std::string FormatDouble(double value) {
  // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot run
  // out of room. to_chars writes no terminator, hence the string is built from the end pointer. It
  // also ignores the locale, so the decimal mark is a point, as IsDecimalNumber expects.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::unique_ptr<xmpp::XmlElement> FormatCandidate(const jingle_glue::Candidate& candidate) {
  auto element = std::make_unique<xmpp::XmlElement>(TransportQn("candidate"));
  element->SetAttr(Attr("name"), candidate.name);
  const std::string& address = candidate.address.address;
  // A colon marks an IPv6 literal, which is written in brackets: "::1" becomes "[::1]".
  // ParseCandidate removes them again.
  bool ipv6 = address.find(':') != std::string::npos;
  element->SetAttr(Attr("address"), ipv6 ? "[" + address + "]" : address);
  element->SetAttr(Attr("port"), std::to_string(candidate.address.port));
  element->SetAttr(Attr("type"), candidate.type);
  element->SetAttr(Attr("protocol"), candidate.protocol);
  element->SetAttr(Attr("username"), candidate.username);
  element->SetAttr(Attr("password"), candidate.password);
  // Widening a float to double is exact, so the text narrows back to the same float. A preference
  // of 0.1f is written as 0.10000000149011612.
  element->SetAttr(Attr("preference"), FormatDouble(static_cast<double>(candidate.preference)));
  element->SetAttr(Attr("generation"), std::to_string(candidate.generation));
  return element;
}

// Stores fields while checking them, so |candidate| may be partly filled on failure; the caller
// then drops it.
bool ParseCandidate(const xmpp::XmlElement* element, jingle_glue::Candidate* candidate) {
  candidate->name = element->Attr(Attr("name"));
  std::string address = element->Attr(Attr("address"));
  candidate->type = element->Attr(Attr("type"));
  candidate->protocol = element->Attr(Attr("protocol"));
  candidate->username = element->Attr(Attr("username"));
  candidate->password = element->Attr(Attr("password"));
  // Each of the six texts is mandatory, and an empty value counts as missing.
  if (candidate->name.empty() || address.empty() || candidate->type.empty() ||
      candidate->protocol.empty() || candidate->username.empty() || candidate->password.empty()) {
    return false;
  }
  long port, generation;
  float preference;
  // Ports below 1000 are refused, and the upper bound of 65535 makes the later cast to uint16_t
  // lossless. The generation range does the same for the cast to int.
  if (!ParseInt(element->Attr(Attr("port")), 1000, 65535, &port) ||
      !ParseFloat(element->Attr(Attr("preference")), &preference) ||
      !ParseInt(element->Attr(Attr("generation")), INT32_MIN, INT32_MAX, &generation)) {
    return false;
  }
  // Strips one pair of brackets: "[::1]" has size 5, so three characters from index 1 remain,
  // "::1". The size test leaves a bare "[]" as it is instead of making the address empty after it
  // passed the check above.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  candidate->address.address = address;
  candidate->address.port = static_cast<uint16_t>(port);
  candidate->preference = preference;
  candidate->generation = static_cast<int>(generation);
  return true;
}

}  // namespace

const std::string& P2PTransportNamespace() {
  // Set up once, on the first call; later changes to the environment variable have no effect. An
  // empty variable counts as unset. The string is deliberately not freed, so the returned
  // reference stays valid during shutdown.
  static const std::string* ns = [] {
    const char* env = std::getenv("ZV_TRANSPORT_NAMESPACE");
    return new std::string(env && *env ? env : kDefaultTransportNamespace);
  }();
  return *ns;
}

JingleMessage::JingleMessage() = default;

JingleMessage::JingleMessage(const std::string& to, ActionType action, const std::string& sid)
    : to(to), action(action), sid(sid) {}

JingleMessage::~JingleMessage() = default;

// Accepts null and answers false, which lets ParseXml pass its argument on unchecked. Only a "set"
// iq qualifies, so results and errors are not taken for requests.
bool JingleMessage::IsJingleMessage(const xmpp::XmlElement* stanza) {
  return stanza && stanza->Name() == xmpp::kQnIq && stanza->Attr(xmpp::kQnType) == xmpp::kTypeSet &&
         stanza->FirstNamed(JingleQn("jingle")) != nullptr;
}

std::string JingleMessage::GetActionName(ActionType action) {
  for (const auto& entry : kActions) {
    if (action == entry.action) return entry.name;
  }
  return std::string();
}

// Assigns members as it goes and does not roll back: after a false return the message may mix new
// and old values and should not be used, except for |*error|.
bool JingleMessage::ParseXml(const xmpp::XmlElement* stanza, std::string* error) {
  const xmpp::XmlElement* jingle =
      IsJingleMessage(stanza) ? stanza->FirstNamed(JingleQn("jingle")) : nullptr;
  if (!jingle) {
    *error = "Not a jingle message";
    return false;
  }
  from = stanza->Attr(xmpp::kQnFrom);
  to = stanza->Attr(xmpp::kQnTo);

  std::string action_text = jingle->Attr(Attr("action"));
  if (action_text.empty()) {
    *error = "action attribute is missing";
    return false;
  }
  // An unknown action is an error, unlike an unknown reason, because the action decides which
  // parts are read next.
  action = ParseAction(action_text);
  if (action == UNKNOWN_ACTION) {
    *error = "Unknown action " + action_text;
    return false;
  }
  sid = jingle->Attr(Attr("sid"));
  if (sid.empty()) {
    *error = "sid attribute is missing";
    return false;
  }

  // The payload is not interpreted here. Only the first child is kept, as a copy that outlives the
  // stanza, and |info| is null when there is none.
  if (action == SESSION_INFO) {
    const xmpp::XmlElement* child = jingle->FirstElement();
    info = child ? std::make_unique<xmpp::XmlElement>(*child) : nullptr;
    return true;
  }

  const xmpp::XmlElement* reason_element = jingle->FirstNamed(JingleQn("reason"));
  // The reason is the name of the first child element, not text. An unrecognized name becomes
  // UNKNOWN_REASON and the message still parses.
  if (reason_element && reason_element->FirstElement()) {
    reason = ParseReason(reason_element->FirstElement()->Name().LocalPart());
  }

  // Returns ahead of the content check, since a termination needs no content.
  if (action == SESSION_TERMINATE) return true;

  const xmpp::XmlElement* content = jingle->FirstNamed(JingleQn("content"));
  if (!content) {
    *error = "content tag is missing";
    return false;
  }
  std::string content_name = content->Attr(Attr("name"));
  if (content_name != kContentName) {
    *error = "Unexpected content name: " + content_name;
    return false;
  }

  // Cleared for transport-info as well, which carries no description, so a reused object does not
  // keep the previous one.
  description.reset();
  if (action == SESSION_INITIATE || action == SESSION_ACCEPT) {
    const xmpp::XmlElement* description_element =
        content->FirstNamed(xmpp::QName(kDuvazediNamespace, "description"));
    if (!description_element) {
      *error = "Missing zevodederi content description";
      return false;
    }
    // Also fails when a channel entry inside is malformed; the error text here does not tell
    // which.
    description = ContentDescription::ParseXml(description_element);
    if (!description) {
      *error = "Failed to parse content description";
      return false;
    }
  }

  candidates.clear();
  // The transport is optional. If it is absent, or its namespace differs from
  // P2PTransportNamespace(), the message parses with no candidates.
  const xmpp::XmlElement* transport = content->FirstNamed(TransportQn("transport"));
  if (transport) {
    for (const xmpp::XmlElement* c = transport->FirstNamed(TransportQn("candidate")); c;
         c = c->NextNamed(TransportQn("candidate"))) {
      jingle_glue::Candidate candidate;
      // One bad candidate rejects the whole message, even if earlier ones were fine.
      if (!ParseCandidate(c, &candidate)) {
        *error = "Failed to parse candidates";
        return false;
      }
      candidates.push_back(candidate);
    }
  }
  return true;
}

std::unique_ptr<xmpp::XmlElement> JingleMessage::ToXml() const {
  auto root = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq, true);
  DCHECK(!to.empty());
  root->SetAttr(xmpp::kQnTo, to);
  if (!from.empty()) root->SetAttr(xmpp::kQnFrom, from);
  root->SetAttr(xmpp::kQnType, xmpp::kTypeSet);

  auto jingle = std::make_unique<xmpp::XmlElement>(JingleQn("jingle"), true);
  jingle->SetAttr(Attr("sid"), sid);
  std::string action_name = GetActionName(action);
  // The action is set by local code, so a missing name is a programming error and ends the
  // process. A default-constructed message needs an action before it is written.
  if (action_name.empty()) LOG(FATAL) << "Invalid action value " << action;
  jingle->SetAttr(Attr("action"), action_name);

  if (action == SESSION_INFO) {
    // Copied because the new tree owns its children and this message keeps its own; without |info|
    // the jingle element stays empty.
    if (info) jingle->AddElement(std::make_unique<xmpp::XmlElement>(*info));
    root->AddElement(std::move(jingle));
    return root;
  }

  if (action == SESSION_INITIATE) jingle->SetAttr(Attr("initiator"), from);

  if (reason != UNKNOWN_REASON) {
    const char* reason_name = ReasonName(reason);
    if (!reason_name) LOG(FATAL) << "Invalid reason: " << reason;
    auto reason_element = std::make_unique<xmpp::XmlElement>(JingleQn("reason"));
    // The reason is written as an element named after it, the form that ParseXml reads from the
    // first child.
    reason_element->AddElement(std::make_unique<xmpp::XmlElement>(JingleQn(reason_name)));
    jingle->AddElement(std::move(reason_element));
  }

  if (action != SESSION_TERMINATE) {
    auto content = std::make_unique<xmpp::XmlElement>(JingleQn("content"));
    content->SetAttr(Attr("name"), kContentName);
    content->SetAttr(Attr("creator"), kCreatorInitiator);
    // Written only if present, although ParseXml demands it for session-initiate and
    // session-accept; the sender must set it for those two.
    if (description) content->AddElement(description->ToXml());
    auto transport = std::make_unique<xmpp::XmlElement>(TransportQn("transport"), true);
    for (const jingle_glue::Candidate& candidate : candidates) {
      transport->AddElement(FormatCandidate(candidate));
    }
    // Added even without candidates, so the element may be empty.
    content->AddElement(std::move(transport));
    jingle->AddElement(std::move(content));
  }

  root->AddElement(std::move(jingle));
  return root;
}

JingleMessageReply::JingleMessageReply() : type(REPLY_RESULT), error_type(NONE) {}

// NONE yields a plain result, so callers can pass on the outcome of a check without testing it
// first.
JingleMessageReply::JingleMessageReply(ErrorType error)
    : type(error != NONE ? REPLY_ERROR : REPLY_RESULT), error_type(error) {}

JingleMessageReply::JingleMessageReply(ErrorType error, const std::string& text)
    : type(REPLY_ERROR), error_type(error), text(text) {}

std::unique_ptr<xmpp::XmlElement> JingleMessageReply::ToXml(
    const xmpp::XmlElement* request_stanza) const {
  auto iq = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq, true);
  // The reply goes back to the sender under the same id, by which the requester matches it to its
  // request.
  iq->SetAttr(xmpp::kQnTo, request_stanza->Attr(xmpp::kQnFrom));
  iq->SetAttr(xmpp::kQnId, request_stanza->Attr(xmpp::kQnId));

  // Both fields are tested because the constructor with a text sets REPLY_ERROR even for NONE;
  // such a reply is still sent as a result.
  if (type == REPLY_RESULT || error_type == NONE) {
    iq->SetAttr(xmpp::kQnType, xmpp::kTypeResult);
    return iq;
  }
  iq->SetAttr(xmpp::kQnType, xmpp::kTypeError);

  // An error reply repeats the request's children ahead of the error element, so the requester can
  // see what was refused.
  for (const xmpp::XmlElement* child = request_stanza->FirstElement(); child;
       child = child->NextElement()) {
    iq->AddElement(std::make_unique<xmpp::XmlElement>(*child));
  }

  // These defaults are the whole answer for BAD_REQUEST; the other cases replace only what
  // differs.
  const char* error_kind = "modify";
  const char* condition = "bad-request";
  std::string error_text;
  switch (error_type) {
    case BAD_REQUEST:
      break;
    case NOT_IMPLEMENTED:
      error_kind = "cancel";
      condition = "feature-bad-request";
      break;
    case INVALID_SID:
      condition = "item-not-found";
      error_text = "Invalid SID";
      break;
    case UNEXPECTED_REQUEST:
      condition = "unexpected-request";
      break;
    case UNSUPPORTED_INFO:
      condition = "feature-not-implemented";
      break;
    // Already answered as a result above, so it does not get here.
    case NONE:
      NOTREACHED();
      break;
  }
  // The caller's text replaces the built-in one: INVALID_SID says "Invalid SID" unless a text was
  // given.
  if (!text.empty()) error_text = text;

  auto error = std::make_unique<xmpp::XmlElement>(xmpp::kQnError);
  error->SetAttr(xmpp::kQnType, error_kind);
  error->AddElement(std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsClient, condition)));
  // With neither text the element is left out rather than sent empty.
  if (!error_text.empty()) {
    auto text_element = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsClient, "text"));
    text_element->SetAttr(xmpp::kQnXmlLang, "en");
    text_element->SetBodyText(error_text);
    error->AddElement(std::move(text_element));
  }
  iq->AddElement(std::move(error));
  return iq;
}

}  // namespace protocol
}  // namespace duvazedi
