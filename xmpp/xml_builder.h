// Builds an XmlElement tree from parser events. The first element it sees becomes the
// root; events are given with the parser's depths, and |base_depth| is the depth of the
// root (0 for a document, 1 for stanzas inside a stream).
#ifndef XMPP_XML_BUILDER_H_
#define XMPP_XML_BUILDER_H_

#include <memory>
#include <vector>

#include "xmpp/xml_element.h"
#include "xmpp/xml_parser.h"

namespace xmpp {

class XmlBuilder : public XmlParseHandler {
 public:
  explicit XmlBuilder(int base_depth = 0) : base_depth_(base_depth) {}

  // XmlParseHandler:
  void StartElement(XmlParser* parser, int depth, const QName& name,
                    const Attributes& attributes) override;
  void EndElement(XmlParser* parser, int depth, const QName& name) override;
  void CharacterData(XmlParser* parser, int depth, const char* text, size_t length) override;
  void StanzaSkipped(XmlParser* parser, int reason) override;
  void Error(XmlParser* parser, int error_code, const std::string& message) override;

  // True once the root element has ended.
  bool HasResult() const { return done_ && root_; }
  // The root while it is still being built (its attributes are complete), else null.
  const XmlElement* partial_root() const { return done_ ? nullptr : root_.get(); }
  std::unique_ptr<XmlElement> TakeResult();
  void Reset();

 private:
  const int base_depth_;
  std::unique_ptr<XmlElement> root_;
  std::vector<XmlElement*> open_;  // path from the root to the element being built
  bool done_ = false;
};

}  // namespace xmpp

#endif  // XMPP_XML_BUILDER_H_
