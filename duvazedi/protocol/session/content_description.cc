#include "duvazedi/protocol/session/content_description.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/decimal.h"
#include "base/logging.h"

namespace duvazedi {
namespace protocol {

const char kDuvazediNamespace[] = "zadezi:remoting";

namespace {

const char kDescriptionTag[] = "description";
const char kControlTag[] = "control";
const char kEventTag[] = "event";
const char kVideoTag[] = "video";
const char kResolutionTag[] = "initial-resolution";
const char kAuthenticationTag[] = "authentication";
const char kExtensionTag[] = "extension";
const char kNameAttr[] = "name";

const char kTransportAttr[] = "transport";
const char kVersionAttr[] = "version";
const char kCodecAttr[] = "codec";

// Child elements carry the remoting namespace, but attributes have none, so the two helpers are
// not interchangeable: a lookup with the wrong one finds no match.
xmpp::QName Qn(const char* local) { return xmpp::QName(kDuvazediNamespace, local); }
xmpp::QName Attr(const char* local) { return xmpp::QName("", local); }

// Without a default label, compilers that check enum switches can point out a transport added
// without its text here. Such an addition also needs a row in ParseTransport.
const char* TransportText(ChannelConfig::TransportType transport) {
  switch (transport) {
    case ChannelConfig::TRANSPORT_STREAM:
      return "stream";
    case ChannelConfig::TRANSPORT_DATAGRAM:
      return "datagram";
    case ChannelConfig::TRANSPORT_SRTP:
      return "srtp";
    case ChannelConfig::TRANSPORT_RTP_DTLS:
      return "rtp-dtls";
  }
  NOTREACHED();
  return "";
}

bool ParseTransport(const std::string& text, ChannelConfig::TransportType* transport) {
  static const struct {
    const char* text;
    ChannelConfig::TransportType value;
  } kTable[] = {
      {"stream", ChannelConfig::TRANSPORT_STREAM},
      {"datagram", ChannelConfig::TRANSPORT_DATAGRAM},
      {"srtp", ChannelConfig::TRANSPORT_SRTP},
      {"rtp-dtls", ChannelConfig::TRANSPORT_RTP_DTLS},
  };
  // Exact, case-sensitive match; |*transport| is left alone when nothing matches.
  for (const auto& entry : kTable) {
    if (text == entry.text) {
      *transport = entry.value;
      return true;
    }
  }
  return false;
}

const char* CodecText(ChannelConfig::Codec codec) {
  switch (codec) {
    case ChannelConfig::CODEC_VERBATIM:
      return "verbatim";
    case ChannelConfig::CODEC_ZIP:
      return "zip";
    case ChannelConfig::CODEC_VP8:
      return "vp8";
    case ChannelConfig::CODEC_SCREEN:
      return "screen";
    // Has no text of its own. FormatChannelConfig leaves the codec attribute out in this case, so
    // the empty string is not written.
    case ChannelConfig::CODEC_UNDEFINED:
      break;
  }
  return "";
}

// Does not produce CODEC_UNDEFINED: empty or unknown text is a failure, which makes the attribute
// mandatory wherever a codec is required.
bool ParseCodec(const std::string& text, ChannelConfig::Codec* codec) {
  if (text == "verbatim") {
    *codec = ChannelConfig::CODEC_VERBATIM;
  } else if (text == "zip") {
    *codec = ChannelConfig::CODEC_ZIP;
  } else if (text == "vp8") {
    *codec = ChannelConfig::CODEC_VP8;
  } else if (text == "screen") {
    *codec = ChannelConfig::CODEC_SCREEN;
  } else {
    return false;
  }
  return true;
}

// A whole decimal integer (optional sign), nothing else.
bool ParseDecimal(const std::string& text, int* value) {
  return base::ParseDecimal(text, INT32_MIN, INT32_MAX, value);
}

std::unique_ptr<xmpp::XmlElement> FormatChannelConfig(const ChannelConfig& config,
                                                      const char* tag) {
  auto element = std::make_unique<xmpp::XmlElement>(Qn(tag));
  element->SetAttr(Attr(kTransportAttr), TransportText(config.transport));
  element->SetAttr(Attr(kVersionAttr), std::to_string(config.version));
  if (config.codec != ChannelConfig::CODEC_UNDEFINED) {
    element->SetAttr(Attr(kCodecAttr), CodecText(config.codec));
  }
  return element;
}

// Fills |config| field by field, so after a failure it may be partly set and must be dropped, as
// ParseChannelList does.
bool ParseChannelConfig(const xmpp::XmlElement* element, bool codec_required,
                        ChannelConfig* config) {
  if (!ParseTransport(element->Attr(Attr(kTransportAttr)), &config->transport)) return false;
  if (!ParseDecimal(element->Attr(Attr(kVersionAttr)), &config->version)) return false;
  if (codec_required) {
    if (!ParseCodec(element->Attr(Attr(kCodecAttr)), &config->codec)) return false;
  } else {
    // A codec attribute on a control or event entry is ignored rather than rejected. Storing the
    // undefined value keeps such entries comparable with those of CreateDefault.
    config->codec = ChannelConfig::CODEC_UNDEFINED;
  }
  return true;
}

bool ParseChannelList(const xmpp::XmlElement* description, const char* tag, bool codec_required,
                      std::vector<ChannelConfig>* list) {
  // No matching child is a success with an empty list; that only shows later, when Select or
  // GetFinalConfig fails for this channel kind. Repeated entries are kept as they come.
  for (const xmpp::XmlElement* child = description->FirstNamed(Qn(tag)); child;
       child = child->NextNamed(Qn(tag))) {
    ChannelConfig config;
    if (!ParseChannelConfig(child, codec_required, &config)) return false;
    list->push_back(config);
  }
  return true;
}

// <extension name="frame-rate" max-fps="60"/>: the name, and every other plain attribute
// as a parameter.
std::unique_ptr<xmpp::XmlElement> FormatExtension(const SessionExtension& extension) {
  auto element = std::make_unique<xmpp::XmlElement>(Qn(kExtensionTag));
  element->SetAttr(Attr(kNameAttr), extension.name);
  for (const auto& [name, value] : extension.parameters)
    element->SetAttr(Attr(name.c_str()), value);
  return element;
}

// Extensions never fail a description: one without a name, or beyond the bound, is
// skipped, so that a newer peer's offer cannot break a session.
void ParseExtensions(const xmpp::XmlElement* description, SessionExtensions* extensions) {
  size_t seen = 0;
  for (const xmpp::XmlElement* child = description->FirstNamed(Qn(kExtensionTag));
       child && seen < SessionExtensions::kMaxExtensions;
       child = child->NextNamed(Qn(kExtensionTag)), ++seen) {
    SessionExtension extension;
    extension.name = child->Attr(Attr(kNameAttr));
    if (extension.name.empty()) continue;
    for (const xmpp::XmlElement::Attribute& attr : child->Attrs()) {
      const std::string& local = attr.first.LocalPart();
      if (!attr.first.Namespace().empty() || local == kNameAttr || local.rfind("xmlns", 0) == 0) {
        continue;
      }
      extension.parameters[attr.first.LocalPart()] = attr.second;
    }
    extensions->Add(extension);
  }
}

bool IsAuthenticationElement(const xmpp::XmlElement* element) {
  return element && element->Name() == Qn(kAuthenticationTag);
}

}  // namespace

ContentDescription::ContentDescription(std::unique_ptr<CandidateSessionConfig> config,
                                       std::unique_ptr<xmpp::XmlElement> authenticator_message)
    : candidate_config_(std::move(config)),
      authenticator_message_(std::move(authenticator_message)) {}

ContentDescription::~ContentDescription() = default;

std::unique_ptr<ContentDescription> ContentDescription::Copy() const {
  // A parsed description without authentication is valid but cannot be copied by this method.
  if (!candidate_config_ || !authenticator_message_) return nullptr;
  return std::make_unique<ContentDescription>(
      candidate_config_->Clone(), std::make_unique<xmpp::XmlElement>(*authenticator_message_));
}

std::unique_ptr<xmpp::XmlElement> ContentDescription::ToXml() const {
  auto root = std::make_unique<xmpp::XmlElement>(Qn(kDescriptionTag), true);
  for (const ChannelConfig& c : candidate_config_->control_configs()) {
    root->AddElement(FormatChannelConfig(c, kControlTag));
  }
  for (const ChannelConfig& c : candidate_config_->event_configs()) {
    root->AddElement(FormatChannelConfig(c, kEventTag));
  }
  for (const ChannelConfig& c : candidate_config_->video_configs()) {
    root->AddElement(FormatChannelConfig(c, kVideoTag));
  }
  for (const SessionExtension& extension : candidate_config_->extensions().list()) {
    root->AddElement(FormatExtension(extension));
  }
  // The resolution is no longer negotiated, but peers still expect the element.
  auto resolution = std::make_unique<xmpp::XmlElement>(Qn(kResolutionTag));
  resolution->SetAttr(Attr("width"), "640");
  resolution->SetAttr(Attr("height"), "480");
  root->AddElement(std::move(resolution));
  if (authenticator_message_) {
    DCHECK(IsAuthenticationElement(authenticator_message_.get()));
    root->AddElement(std::make_unique<xmpp::XmlElement>(*authenticator_message_));
  }
  return root;
}

std::unique_ptr<ContentDescription> ContentDescription::ParseXml(const xmpp::XmlElement* element) {
  if (!element || element->Name() != Qn(kDescriptionTag)) {
    // The element's name only: a description carries the authentication element.
    LOG(ERROR) << "Invalid description: " << (element ? element->Name().Merged() : std::string());
    return nullptr;
  }
  auto config = CandidateSessionConfig::CreateEmpty();
  if (!ParseChannelList(element, kControlTag, false, config->mutable_control_configs()) ||
      !ParseChannelList(element, kEventTag, false, config->mutable_event_configs()) ||
      !ParseChannelList(element, kVideoTag, true, config->mutable_video_configs())) {
    return nullptr;
  }
  ParseExtensions(element, config->mutable_extensions());
  std::unique_ptr<xmpp::XmlElement> authenticator_message;
  const xmpp::XmlElement* auth = element->FirstNamed(Qn(kAuthenticationTag));
  if (auth) authenticator_message = std::make_unique<xmpp::XmlElement>(*auth);
  return std::make_unique<ContentDescription>(std::move(config), std::move(authenticator_message));
}

}  // namespace protocol
}  // namespace duvazedi
