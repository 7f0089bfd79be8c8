/*
 * Turns a stanza into log text: copies it, blanks the relay tokens in the copy, then shortens the
 * result.
 */
#include "duvazedi/jingle_glue/stanza_for_log.h"

#include "duvazedi/jingle_glue/jingle_info_request.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

constexpr size_t kMaxLogged = 1024;

// Blanks every relay token in |element| and below, wherever it sits.
void Redact(xmpp::XmlElement* element) {
  static const xmpp::QName kToken(JingleInfoRequest::kJingleInfoNamespace, "token");
  if (element->Name() == kToken) element->SetBodyText("(redacted)");
  for (xmpp::XmlElement* child = element->FirstElement(); child; child = child->NextElement()) {
    Redact(child);
  }
}

}  // namespace

std::string StanzaForLog(const xmpp::XmlElement& stanza) {
  // Redact edits in place, and the caller's stanza must stay unchanged.
  xmpp::XmlElement copy(stanza);
  Redact(&copy);
  std::string text = copy.Str();
  if (text.size() <= kMaxLogged) return text;
  // A 3000-byte text becomes its first 1024 bytes and "... (3000 bytes)".
  return text.substr(0, kMaxLogged) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace duvazedi
