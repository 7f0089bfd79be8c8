// Pieces every XMPP stream endpoint of ours shares (the client engine and the external
// component): splitting parser events into the stream root and its stanzas, the stream
// error a parse failure deserves, and reading a stream error's condition.
#ifndef XMPP_XMPP_STREAM_H_
#define XMPP_XMPP_STREAM_H_

#include <memory>
#include <string>

#include "xmpp/xml_builder.h"
#include "xmpp/xml_element.h"
#include "xmpp/xml_parser.h"

namespace xmpp {

// Routes parser events: the element at depth 0 is the stream, each element at depth 1 a
// stanza, built whole and handed over when it ends. The delegate must outlive it.
class XmppStreamParseHandler : public XmlParseHandler {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnStreamStart(const QName& name, const Attributes& attributes) = 0;
    virtual void OnStreamEnd() = 0;
    virtual void OnStanza(std::unique_ptr<XmlElement> stanza) = 0;
    // A stanza broke a bound (XmlParser::ERROR_TOO_DEEP or ERROR_TOO_BIG) and was skipped;
    // |start| holds its name and its "from", "id" and "type" (null when not even its
    // start tag was seen).
    virtual void OnStanzaSkipped(const XmlElement* start, int reason) = 0;
    virtual void OnParseError(int code) = 0;
  };

  explicit XmppStreamParseHandler(Delegate* delegate) : delegate_(delegate), builder_(1) {}

  void StartElement(XmlParser* parser, int depth, const QName& name,
                    const Attributes& attributes) override;
  void EndElement(XmlParser* parser, int depth, const QName& name) override;
  void CharacterData(XmlParser* parser, int depth, const char* text, size_t length) override;
  void StanzaSkipped(XmlParser* parser, int reason) override;
  void Error(XmlParser* parser, int code, const std::string& message) override;
  // Drops a half-built stanza (a new stream starts).
  void Reset() { builder_.Reset(); }

 private:
  Delegate* const delegate_;
  XmlBuilder builder_;
};

// The stream error condition to send for a parse failure (XmlParser::Error).
const char* StreamErrorForParseError(int code);

// The condition of a received <stream:error> ("not-authorized", ...); empty when none.
std::string StreamErrorCondition(const XmlElement& stream_error);

// An "error" reply to the IQ |request|, in the request's namespace: "type" "error", "to"
// the request's sender, its "id", and an error of |error_type| ("cancel", "modify",
// "auth", "wait") with the stanza error |condition| and, unless empty, a human-readable
// |text|. The caller adds "from" where its stream needs one.
std::unique_ptr<XmlElement> MakeIqErrorReply(const XmlElement& request,
                                             const std::string& error_type,
                                             const std::string& condition,
                                             const std::string& text = std::string());

// Text from the wire for a log line: one line, of bounded length.
std::string PrintableForLog(const std::string& text);

// |value| escaped for an attribute written by hand (stream headers).
std::string EscapeAttributeValue(const std::string& value);

}  // namespace xmpp

#endif  // XMPP_XMPP_STREAM_H_
