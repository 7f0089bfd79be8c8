/*
 * Turns parser events into stream-level calls on a delegate, and supplies helpers for stream
 * errors, log text and hand-written headers. Depth decides the route: the root's start and end go
 * straight to the delegate, while deeper events feed one builder until a depth 1 element ends and
 * its finished tree is handed over. A skipped stanza or a parse error clears that builder before
 * the delegate is told, so no half-built tree carries over.
 */
#include "xmpp/xmpp_stream.h"

#include "xmpp/constants.h"

namespace xmpp {

void XmppStreamParseHandler::StartElement(XmlParser* parser, int depth, const QName& name,
                                          const Attributes& attributes) {
  if (depth == 0) {
    delegate_->OnStreamStart(name, attributes);
  } else {
    builder_.StartElement(parser, depth, name, attributes);
  }
}

void XmppStreamParseHandler::EndElement(XmlParser* parser, int depth, const QName& name) {
  if (depth == 0) {
    delegate_->OnStreamEnd();
    return;
  }
  builder_.EndElement(parser, depth, name);
  // Ends deeper than 1 only close a child inside the builder. Taking the result passes ownership
  // of the tree to the delegate.
  if (depth == 1 && builder_.HasResult()) delegate_->OnStanza(builder_.TakeResult());
}

void XmppStreamParseHandler::CharacterData(XmlParser* parser, int depth, const char* text,
                                           size_t length) {
  // Whitespace between stanzas (keep-alives) is not part of any stanza.
  if (depth >= 1) builder_.CharacterData(parser, depth, text, length);
}

void XmppStreamParseHandler::StanzaSkipped(XmlParser* parser, int reason) {
  // Only the stanza's start matters now (who sent it, whether it wants an answer).
  std::unique_ptr<XmlElement> start;
  // The partial root belongs to the builder, so its name and attributes are copied before Reset
  // drops it. The copy dies when this method returns, so the delegate only borrows it.
  if (const XmlElement* root = builder_.partial_root()) {
    start = std::make_unique<XmlElement>(root->Name());
    for (const QName* attr : {&kQnFrom, &kQnId, &kQnType}) {
      if (root->HasAttr(*attr)) start->SetAttr(*attr, root->Attr(*attr));
    }
  }
  builder_.Reset();
  delegate_->OnStanzaSkipped(start.get(), reason);
}

void XmppStreamParseHandler::Error(XmlParser* parser, int code, const std::string& message) {
  builder_.Reset();
  delegate_->OnParseError(code);
}

const char* StreamErrorForParseError(int code) {
  switch (code) {
    case XmlParser::ERROR_DTD_REFUSED:
      return "restricted-xml";
    case XmlParser::ERROR_TOO_BIG:
    case XmlParser::ERROR_TOO_DEEP:
      return "policy-violation";
    case XmlParser::ERROR_SYNTAX:
      return "not-well-formed";
    default:
      return "undefined-condition";
  }
}

std::string StreamErrorCondition(const XmlElement& stream_error) {
  for (const XmlElement* child = stream_error.FirstElement(); child; child = child->NextElement()) {
    // The descriptive text is passed over because it may come before the condition.
    if (child->Name().Namespace() == kNsStreams && child->Name().LocalPart() != "text") {
      return child->Name().LocalPart();
    }
  }
  return std::string();
}

std::unique_ptr<XmlElement> MakeIqErrorReply(const XmlElement& request,
                                             const std::string& error_type,
                                             const std::string& condition,
                                             const std::string& text) {
  const std::string& ns = request.Name().Namespace();
  auto reply = std::make_unique<XmlElement>(request.Name());
  reply->SetAttr(kQnType, kTypeError);
  if (request.HasAttr(kQnFrom)) reply->SetAttr(kQnTo, request.Attr(kQnFrom));
  if (request.HasAttr(kQnId)) reply->SetAttr(kQnId, request.Attr(kQnId));
  auto error = std::make_unique<XmlElement>(QName(ns, "error"));
  error->SetAttr(QName("", "type"), error_type);
  error->AddElement(std::make_unique<XmlElement>(QName(kNsStanzas, condition), true));
  if (!text.empty()) {
    auto text_element = std::make_unique<XmlElement>(QName(kNsStanzas, "text"), true);
    text_element->SetBodyText(text);
    error->AddElement(std::move(text_element));
  }
  reply->AddElement(std::move(error));
  return reply;
}

std::string PrintableForLog(const std::string& text) {
  constexpr size_t kMax = 200;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kMax; ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into question marks.
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7f ? '?' : text[i]);
  }
  if (text.size() > kMax) out += "...";
  return out;
}

std::string EscapeAttributeValue(const std::string& value) {
  XmlElement holder(QName("", "x"));
  holder.SetAttr(QName("", "v"), value);
  std::string text = holder.Str();  // <x v="..."/>
  // Six characters precede the value and three follow it, so 9 are cut in all: abc gives 12
  // characters, of which 3 are kept from offset 6. This relies on Str() writing exactly the form
  // shown.
  return text.substr(6, text.size() - 9);
}

}  // namespace xmpp
