// An XML element tree: a qualified name, attributes in insertion order, and children
// (elements and text) in document order. Used for every stanza the system sends or reads.
//
// Namespaces are part of names, never attributes: an element is written with
// xmlns="..." when its namespace differs from the one in scope (or when it was built
// with use_default_ns), and namespaced attributes get a prefix declared on the element
// that first needs it. Attributes named "xmlns" or "xmlns:*" are not written; use the
// element's name and use_default_ns instead.
//
// Not thread-safe; an element belongs to whoever holds it. Children are owned by their
// parent.
#ifndef XMPP_XML_ELEMENT_H_
#define XMPP_XML_ELEMENT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmpp/qname.h"

namespace xmpp {

class XmlElement;
class XmlText;

class XmlChild {
 public:
  XmlChild(const XmlChild&) = delete;
  XmlChild& operator=(const XmlChild&) = delete;
  virtual ~XmlChild() = default;

  bool IsText() const { return is_text_; }
  XmlElement* AsElement();
  const XmlElement* AsElement() const;
  XmlText* AsText();
  const XmlText* AsText() const;

  // The following sibling (element or text), or null.
  XmlChild* NextChild() { return next_child_; }
  const XmlChild* NextChild() const { return next_child_; }

 protected:
  explicit XmlChild(bool is_text) : is_text_(is_text) {}

 private:
  friend class XmlElement;
  const bool is_text_;
  XmlChild* next_child_ = nullptr;  // owned by the parent's list
};

class XmlText : public XmlChild {
 public:
  explicit XmlText(std::string text) : XmlChild(true), text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  void AddText(const std::string& text) { text_ += text; }

 private:
  std::string text_;
};

class XmlElement : public XmlChild {
 public:
  using Attribute = std::pair<QName, std::string>;

  explicit XmlElement(const QName& name, bool use_default_ns = false);
  // Deep copy (attributes and all children); the copy has no siblings.
  XmlElement(const XmlElement& other);
  XmlElement& operator=(const XmlElement&) = delete;
  ~XmlElement() override;

  const QName& Name() const { return name_; }
  void SetName(const QName& name) { name_ = name; }
  // True when the element always declares its namespace as the default, even where the
  // parent's namespace is the same.
  bool use_default_ns() const { return use_default_ns_; }

  // Attribute value, or the empty string when it is absent.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  // Replaces the value in place when the attribute exists (keeping its position), else
  // appends it.
  void SetAttr(const QName& name, const std::string& value);
  // Appends an attribute the caller knows to be absent, without the search SetAttr makes
  // (the parser refuses duplicates, and a stanza may carry thousands of attributes).
  void AddNewAttr(const QName& name, const std::string& value) { attrs_.emplace_back(name, value); }
  void ClearAttr(const QName& name);
  const std::vector<Attribute>& Attrs() const { return attrs_; }

  XmlChild* FirstChild() { return first_child_; }
  const XmlChild* FirstChild() const { return first_child_; }
  XmlElement* FirstElement();
  const XmlElement* FirstElement() const;
  // The next sibling that is an element, or null.
  XmlElement* NextElement();
  const XmlElement* NextElement() const;
  XmlElement* FirstNamed(const QName& name);
  const XmlElement* FirstNamed(const QName& name) const;
  // The next sibling with |name|, or null.
  XmlElement* NextNamed(const QName& name);
  const XmlElement* NextNamed(const QName& name) const;

  // The concatenated text children of this element (not of its descendants).
  std::string BodyText() const;
  // BodyText() of the first child named |name|; empty when there is none.
  std::string TextNamed(const QName& name) const;
  // Replaces every text child with one holding |text| (no text child if it is empty).
  void SetBodyText(const std::string& text);
  // Appends text, merged into the last child when that is text.
  void AddText(const std::string& text);

  // Appends |child|; the element takes ownership.
  void AddElement(XmlElement* child);
  void AddElement(std::unique_ptr<XmlElement> child);
  // Unlinks and deletes |child|, which must be a direct child.
  void RemoveChild(XmlChild* child);
  // Unlinks |child| (a direct child element) and hands it to the caller.
  std::unique_ptr<XmlElement> ReleaseChild(XmlElement* child);
  void ClearChildren();

  // Serialises the element as a document fragment with nothing in scope.
  std::string Str() const;
  // Serialises into |out| as if written inside an element whose default namespace is
  // |default_ns_in_scope| (the stream writes stanzas with "jabber:client" in scope).
  void WriteTo(std::string* out, const std::string& default_ns_in_scope) const;

  // Parses one element from |text| (an XML document without DTD). Null on any error;
  // the caller owns the result.
  static XmlElement* ForStr(const std::string& text);
  // As ForStr, with the reason for a failure in |error| when given.
  static std::unique_ptr<XmlElement> Parse(const std::string& text, std::string* error);

 private:
  void AppendChild(XmlChild* child);
  // Takes |target|, a direct child, out of the list without deleting it.
  void UnlinkChild(XmlChild* target);

  QName name_;
  bool use_default_ns_;
  std::vector<Attribute> attrs_;
  XmlChild* first_child_ = nullptr;  // owned list
  XmlChild* last_child_ = nullptr;
};

}  // namespace xmpp

#endif  // XMPP_XML_ELEMENT_H_
