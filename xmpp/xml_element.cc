/*
 * Holds an XML tree and converts it to and from text. Each element owns a singly linked list of
 * children, text or elements told apart by a flag, and keeps both ends of the list so that
 * appending needs no walk. Single nodes enter through AppendChild and leave through UnlinkChild,
 * which keep those ends right. Writing recurses with one shared PrefixScope and passes down the
 * default namespace; Parse feeds parser events to an XmlBuilder and takes the finished root.
 */
#include "xmpp/xml_element.h"

#include "base/logging.h"
#include "xmpp/constants.h"
#include "xmpp/xml_builder.h"
#include "xmpp/xml_parser.h"

namespace xmpp {

namespace {

// Allocated once and never freed, so references handed out by Attr stay valid even during static
// destruction.
const std::string& EmptyString() {
  static const std::string* empty = new std::string();
  return *empty;
}

// Characters XML 1.0 cannot carry at all (even as references) become U+FFFD, so that a
// stray control byte never makes the whole stream unparseable for the peer.
void AppendEscaped(std::string* out, const std::string& text, bool attribute) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      // An XML parser turns a raw tab or newline in an attribute value into a space, so there they
      // are written as references; in text they survive as they are.
      case '\t':
        *out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        *out += attribute ? "&#10;" : "\n";
        break;
      // Escaped in text too, because a parser reads a raw carriage return as a newline.
      case '\r':
        *out += "&#13;";
        break;
      default:
        if (c < 0x20) {
          *out += "\xEF\xBF\xBD";
        } else {
          out->push_back(ch);
        }
    }
  }
}

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// A readable prefix for a namespace: its last word ("zadezi:remoting" -> "remoting"),
// or "ns" when that is not a plain name.
std::string PrefixHint(const std::string& ns) {
  // Trailing separators are trimmed first, so a namespace ending in "/streams/" still gives
  // "streams".
  size_t end = ns.size();
  while (end > 0 && !IsNameChar(ns[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && IsNameChar(ns[begin - 1])) --begin;
  std::string hint = ns.substr(begin, end - begin);
  // A last word such as "2006" cannot start a name, and XML reserves prefixes that begin with
  // "xml" in any case; both fall back to "ns".
  if (hint.empty() || !IsNameStart(hint[0]) || hint.size() > 16 ||
      (hint.size() >= 3 && (hint[0] == 'x' || hint[0] == 'X') &&
       (hint[1] == 'm' || hint[1] == 'M') && (hint[2] == 'l' || hint[2] == 'L'))) {
    return "ns";
  }
  return hint;
}

// The writer skips these attributes because it makes its own declarations; copying them too could
// declare a prefix twice.
bool IsXmlnsAttribute(const QName& name) {
  return name.Namespace().empty() &&
         (name.LocalPart() == "xmlns" || name.LocalPart().rfind("xmlns:", 0) == 0);
}

// Prefix bindings visible at the element being written; a stack shared by the
// recursive writer (each element pops what it pushed).
struct PrefixScope {
  std::vector<std::pair<std::string, std::string>> bindings;  // prefix, namespace

  // Searches from the innermost binding outwards. The result points into bindings, so it is good
  // only until the next push or pop.
  const std::string* FindPrefix(const std::string& ns) const {
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->second != ns) continue;
      // A later binding of the same prefix to another namespace shadows this one.
      bool shadowed = false;
      for (auto later = bindings.rbegin(); later != it; ++later) {
        if (later->first == it->first) shadowed = true;
      }
      if (!shadowed) return &it->first;
    }
    return nullptr;
  }
  bool PrefixInUse(const std::string& prefix) const {
    for (const auto& b : bindings) {
      if (b.first == prefix) return true;
    }
    return false;
  }
};

// Element names are written without a prefix, so the default namespace must be right. |default_ns|
// is the one in force outside: a jabber:client child of a jabber:client parent needs no xmlns, one
// in another namespace declares it, and one with no namespace writes xmlns="" to cancel the
// parent's.
void WriteElement(const XmlElement& element, std::string* out, const std::string& default_ns,
                  PrefixScope* scope) {
  const QName& name = element.Name();
  *out += '<';
  *out += name.LocalPart();
  if (element.use_default_ns() || name.Namespace() != default_ns) {
    *out += " xmlns=\"";
    AppendEscaped(out, name.Namespace(), true);
    *out += '"';
  }
  size_t pushed = 0;
  for (const auto& [attr_name, value] : element.Attrs()) {
    if (IsXmlnsAttribute(attr_name)) continue;
    *out += ' ';
    const std::string& ns = attr_name.Namespace();
    // The xml prefix is predefined in XML and needs no declaration.
    if (ns == kNsXml) {
      *out += "xml:";
    } else if (!ns.empty()) {
      // The default namespace does not apply to attributes, so a prefix is needed even when the
      // attribute shares its element's namespace.
      const std::string* prefix = scope->FindPrefix(ns);
      if (!prefix) {
        std::string hint = PrefixHint(ns);
        std::string chosen = hint;
        // If "remoting" is taken, this tries "remoting1", then "remoting2", until one is free.
        for (int n = 1; scope->PrefixInUse(chosen); ++n) chosen = hint + std::to_string(n);
        scope->bindings.emplace_back(chosen, ns);
        ++pushed;
        *out += "xmlns:" + chosen + "=\"";
        AppendEscaped(out, ns, true);
        *out += "\" ";
        // Points at the binding just added; it is used below before another push could move it.
        prefix = &scope->bindings.back().first;
      }
      *out += *prefix;
      *out += ':';
    }
    *out += attr_name.LocalPart();
    *out += "=\"";
    AppendEscaped(out, value, true);
    *out += '"';
  }
  if (!element.FirstChild()) {
    *out += "/>";
  } else {
    *out += '>';
    for (const XmlChild* child = element.FirstChild(); child; child = child->NextChild()) {
      if (child->IsText()) {
        AppendEscaped(out, child->AsText()->Text(), false);
      } else {
        // Inside this element its own namespace is the default, whether declared here or
        // inherited.
        WriteElement(*child->AsElement(), out, name.Namespace(), scope);
      }
    }
    *out += "</";
    *out += name.LocalPart();
    *out += '>';
  }
  // Popped only after the children, which may use these prefixes. A following sibling cannot see
  // them and declares its own.
  scope->bindings.resize(scope->bindings.size() - pushed);
}

}  // namespace

// The flag makes the cast valid; a text node gives null.
XmlElement* XmlChild::AsElement() { return is_text_ ? nullptr : static_cast<XmlElement*>(this); }
const XmlElement* XmlChild::AsElement() const {
  return is_text_ ? nullptr : static_cast<const XmlElement*>(this);
}
XmlText* XmlChild::AsText() { return is_text_ ? static_cast<XmlText*>(this) : nullptr; }
const XmlText* XmlChild::AsText() const {
  return is_text_ ? static_cast<const XmlText*>(this) : nullptr;
}

XmlElement::XmlElement(const QName& name, bool use_default_ns)
    : XmlChild(false), name_(name), use_default_ns_(use_default_ns) {}

XmlElement::XmlElement(const XmlElement& other)
    : XmlChild(false),
      name_(other.name_),
      use_default_ns_(other.use_default_ns_),
      attrs_(other.attrs_) {
  // Copies the whole subtree into new nodes, so the two trees share nothing and can be changed or
  // destroyed separately.
  for (const XmlChild* child = other.first_child_; child; child = child->next_child_) {
    if (child->IsText()) {
      AppendChild(new XmlText(child->AsText()->Text()));
    } else {
      AppendChild(new XmlElement(*child->AsElement()));
    }
  }
}

XmlElement::~XmlElement() { ClearChildren(); }

// A missing attribute and an empty one both give "", so use HasAttr to tell them apart.
const std::string& XmlElement::Attr(const QName& name) const {
  for (const auto& attr : attrs_) {
    if (attr.first == name) return attr.second;
  }
  return EmptyString();
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const auto& attr : attrs_) {
    if (attr.first == name) return true;
  }
  return false;
}

// Replaces a value in place, keeping the attribute's position in the output; a new name goes last.
void XmlElement::SetAttr(const QName& name, const std::string& value) {
  for (auto& attr : attrs_) {
    if (attr.first == name) {
      attr.second = value;
      return;
    }
  }
  attrs_.emplace_back(name, value);
}

void XmlElement::ClearAttr(const QName& name) {
  for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
    if (it->first == name) {
      attrs_.erase(it);
      // Must leave at once, since erasing invalidates the iterator.
      return;
    }
  }
}

XmlElement* XmlElement::FirstElement() {
  for (XmlChild* child = first_child_; child; child = child->next_child_) {
    if (!child->IsText()) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstElement() const {
  // The cast only shares the search, which changes nothing.
  return const_cast<XmlElement*>(this)->FirstElement();
}

XmlElement* XmlElement::NextElement() {
  for (XmlChild* child = NextChild(); child; child = child->NextChild()) {
    if (!child->IsText()) return child->AsElement();
  }
  return nullptr;
}

const XmlElement* XmlElement::NextElement() const {
  return const_cast<XmlElement*>(this)->NextElement();
}

XmlElement* XmlElement::FirstNamed(const QName& name) {
  for (XmlElement* child = FirstElement(); child; child = child->NextElement()) {
    if (child->Name() == name) return child;
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->FirstNamed(name);
}

// Starts after this element, so FirstNamed followed by repeated NextNamed visits each match once.
XmlElement* XmlElement::NextNamed(const QName& name) {
  for (XmlElement* sibling = NextElement(); sibling; sibling = sibling->NextElement()) {
    if (sibling->Name() == name) return sibling;
  }
  return nullptr;
}

const XmlElement* XmlElement::NextNamed(const QName& name) const {
  return const_cast<XmlElement*>(this)->NextNamed(name);
}

// Joins direct text only: <a>x<b>y</b>z</a> gives "xz".
std::string XmlElement::BodyText() const {
  std::string text;
  for (const XmlChild* child = first_child_; child; child = child->next_child_) {
    if (child->IsText()) text += child->AsText()->Text();
  }
  return text;
}

std::string XmlElement::TextNamed(const QName& name) const {
  const XmlElement* child = FirstNamed(name);
  return child ? child->BodyText() : std::string();
}

// Child elements stay and the new text goes after them: setting "y" on <a>x<b/></a> gives
// <a><b/>y</a>. Empty text just removes the old.
void XmlElement::SetBodyText(const std::string& text) {
  XmlChild* child = first_child_;
  while (child) {
    // Read before RemoveChild deletes the node.
    XmlChild* next = child->next_child_;
    if (child->IsText()) RemoveChild(child);
    child = next;
  }
  if (!text.empty()) AppendChild(new XmlText(text));
}

void XmlElement::AddText(const std::string& text) {
  if (text.empty()) return;
  // Extends the last text node, so a run that arrives in several pieces stays one node.
  if (last_child_ && last_child_->IsText()) {
    last_child_->AsText()->AddText(text);
  } else {
    AppendChild(new XmlText(text));
  }
}

void XmlElement::AddElement(XmlElement* child) {
  CHECK(child);
  // A node with a next sibling still sits in another list. A last child has none, so the caller
  // must detach it with ReleaseChild first; this element then owns it.
  CHECK(child->next_child_ == nullptr);
  AppendChild(child);
}

void XmlElement::AddElement(std::unique_ptr<XmlElement> child) { AddElement(child.release()); }

void XmlElement::AppendChild(XmlChild* child) {
  if (last_child_) {
    last_child_->next_child_ = child;
  } else {
    first_child_ = child;
  }
  last_child_ = child;
}

void XmlElement::UnlinkChild(XmlChild* target) {
  XmlChild* previous = nullptr;
  for (XmlChild* child = first_child_; child; previous = child, child = child->next_child_) {
    if (child != target) continue;
    if (previous) {
      previous->next_child_ = child->next_child_;
    } else {
      first_child_ = child->next_child_;
    }
    // When the only child goes, previous is null and both ends become null.
    if (last_child_ == child) last_child_ = previous;
    // Lets a released element pass the check in AddElement again.
    child->next_child_ = nullptr;
    return;
  }
  // Also reached for a null target, which matches no child.
  CHECK(false);  // not a direct child
}

std::unique_ptr<XmlElement> XmlElement::ReleaseChild(XmlElement* target) {
  UnlinkChild(target);
  return std::unique_ptr<XmlElement>(target);
}

void XmlElement::RemoveChild(XmlChild* target) {
  UnlinkChild(target);
  delete target;
}

void XmlElement::ClearChildren() {
  // Iterative, so that a long run of siblings cannot exhaust the stack.
  XmlChild* child = first_child_;
  // Detached before deleting, so the element is already empty while its children go. Nested levels
  // still recurse through their destructors.
  first_child_ = last_child_ = nullptr;
  while (child) {
    XmlChild* next = child->next_child_;
    delete child;
    child = next;
  }
}

std::string XmlElement::Str() const {
  std::string out;
  // With no default namespace in scope, a namespaced root declares its own and the text stands
  // alone.
  WriteTo(&out, std::string());
  return out;
}

void XmlElement::WriteTo(std::string* out, const std::string& default_ns_in_scope) const {
  // A fresh scope assumes no prefix from the surrounding stream, so the element declares each one
  // it uses.
  PrefixScope scope;
  WriteElement(*this, out, default_ns_in_scope, &scope);
}

// The caller owns the result; null means the text did not parse.
XmlElement* XmlElement::ForStr(const std::string& text) { return Parse(text, nullptr).release(); }

std::unique_ptr<XmlElement> XmlElement::Parse(const std::string& text, std::string* error) {
  XmlBuilder builder;
  XmlParser::Options options;
  options.stanza_depth = 0;
  // Both limits follow the input, one above its length, so empty text gives 1 rather than 0.
  options.max_stanza_bytes = options.max_markup_bytes = text.size() + 1;
  XmlParser parser(&builder, options);
  // Parsing without an error is not enough: the builder must also have seen its root end. |error|
  // is written only on failure.
  if (!parser.Parse(text.data(), text.size(), true) || !builder.HasResult()) {
    if (error) *error = parser.failed() ? parser.error_message() : "no complete element";
    return nullptr;
  }
  return builder.TakeResult();
}

}  // namespace xmpp
