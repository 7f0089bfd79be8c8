/*
 * Grows one element tree from parser events and holds it until it is taken. Starts push onto open_
 * and ends pop; once the path is empty the result is ready, and further starts, ends and text are
 * ignored.
 */
#include "xmpp/xml_builder.h"

namespace xmpp {

void XmlBuilder::StartElement(XmlParser*, int depth, const QName& name,
                              const Attributes& attributes) {
  // With a base depth of 1, the stream header at depth 0 builds nothing.
  if (done_ || depth < base_depth_) return;
  auto element = std::make_unique<XmlElement>(name);
  for (const auto& [attr_name, value] : attributes) element->AddNewAttr(attr_name, value);
  // Kept before the move: the tree owns the element, open_ only points to it.
  XmlElement* raw = element.get();
  if (open_.empty()) {
    if (root_) return;  // a second root; not ours to build
    root_ = std::move(element);
  } else {
    open_.back()->AddElement(std::move(element));
  }
  open_.push_back(raw);
}

void XmlBuilder::EndElement(XmlParser*, int depth, const QName&) {
  if (done_ || open_.empty()) return;
  open_.pop_back();
  if (open_.empty()) done_ = true;
}

void XmlBuilder::CharacterData(XmlParser*, int, const char* text, size_t length) {
  if (done_ || open_.empty()) return;
  open_.back()->AddText(std::string(text, length));
}

void XmlBuilder::StanzaSkipped(XmlParser*, int) { Reset(); }

void XmlBuilder::Error(XmlParser*, int, const std::string&) { Reset(); }

std::unique_ptr<XmlElement> XmlBuilder::TakeResult() {
  if (!HasResult()) return nullptr;
  // With open_ empty and root_ moved out, the builder is ready for the next root.
  done_ = false;
  return std::move(root_);
}

void XmlBuilder::Reset() {
  open_.clear();
  root_.reset();
  done_ = false;
}

}  // namespace xmpp
