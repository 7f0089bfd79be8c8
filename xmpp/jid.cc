/*
 * Turns address text, or separate parts, into a normalised Jid and back into text. Both
 * constructors end in Assign, which checks each part and stores all three only when every check
 * passes, so a refused address stays as empty as a default Jid. Only the domain is mandatory,
 * which is why an empty domain can mark the whole value invalid.
 */
#include "xmpp/jid.h"

namespace xmpp {

namespace {

// Each part is limited to 1023 bytes.
constexpr size_t kMaxPart = 1023;

// Takes an unsigned char because a UTF-8 byte such as 0xC3 would be negative as a signed char and
// pass for a control.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// An empty node is accepted, since an address may be just a domain. Refusing the separators '@'
// and '/' keeps the output of Str unambiguous. Bytes from 0x80 up pass unfolded.
bool PrepNode(const std::string& in, std::string* out) {
  if (in.size() > kMaxPart) return false;
  out->clear();
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsControl(c) || c == ' ' || c == '"' || c == '&' || c == '\'' || c == '/' || c == ':' ||
        c == '<' || c == '>' || c == '@') {
      return false;
    }
    out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch);
  }
  return true;
}

bool PrepDomain(const std::string& in, std::string* out) {
  if (in.empty() || in.size() > kMaxPart) return false;
  out->clear();
  if (in.front() == '[') {
    // An IPv6 literal.
    if (in.back() != ']' || in.size() < 4) return false;
    // Skips both brackets and checks characters, not grouping; the shortest literal that passes
    // the length test is "[::]".
    for (size_t i = 1; i + 1 < in.size(); ++i) {
      char c = in[i];
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    for (char c : in) out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return true;
  }
  if (in.front() == '.') return false;
  char previous = 0;
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c >= 0x80;
    if (!ok) return false;
    // Refuses an empty label: "example..com" stops at its second dot.
    if (c == '.' && previous == '.') return false;
    previous = ch;
    out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch);
  }
  // A fully qualified trailing dot names the same domain.
  if (out->back() == '.') out->pop_back();
  return !out->empty();
}

// Has no output because the resource is stored as given; spaces, '/' and '@' are allowed in it.
bool PrepResource(const std::string& in) {
  if (in.size() > kMaxPart) return false;
  for (char ch : in) {
    if (IsControl(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

}  // namespace

Jid::Jid(const std::string& text) {
  // The resource starts at the first slash; the node ends at the last at sign before it.
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  std::string resource;
  if (slash != std::string::npos) {
    resource = text.substr(slash + 1);
    if (resource.empty()) return;  // "domain/" names no resource: invalid
  }
  size_t at = address.find('@');
  std::string node;
  std::string domain = address;
  if (at != std::string::npos) {
    node = address.substr(0, at);
    domain = address.substr(at + 1);
    // PrepNode would accept the empty node, so without this "@example.com" would turn into the
    // plain domain.
    if (node.empty()) return;
  }
  Assign(node, domain, resource);
}

Jid::Jid(const std::string& node, const std::string& domain, const std::string& resource) {
  Assign(node, domain, resource);
}

void Jid::Assign(const std::string& node, const std::string& domain, const std::string& resource) {
  // Prepared in locals so that a bad later part leaves the members untouched.
  std::string prepped_node, prepped_domain;
  if (!PrepNode(node, &prepped_node) || !PrepDomain(domain, &prepped_domain) ||
      !PrepResource(resource)) {
    return;
  }
  node_ = std::move(prepped_node);
  domain_ = std::move(prepped_domain);
  resource_ = resource;
}

std::string Jid::Str() const {
  if (!IsValid()) return std::string();
  std::string out;
  if (!node_.empty()) out = node_ + "@";
  out += domain_;
  if (!resource_.empty()) out += "/" + resource_;
  return out;
}

// The parts are already normalised, so they skip Assign; an invalid Jid gives an invalid one.
Jid Jid::BareJid() const {
  Jid bare;
  bare.node_ = node_;
  bare.domain_ = domain_;
  return bare;
}

}  // namespace xmpp
