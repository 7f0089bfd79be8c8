// An XMPP address: node@domain/resource. Node and domain compare case-insensitively, so
// they are stored lower-cased (ASCII); the resource is kept as given. Parsing never
// fails loudly: bad input gives an invalid Jid (IsValid() false, every part empty).
#ifndef XMPP_JID_H_
#define XMPP_JID_H_

#include <compare>
#include <string>

namespace xmpp {

class Jid {
 public:
  Jid() = default;
  explicit Jid(const std::string& text);
  Jid(const std::string& node, const std::string& domain, const std::string& resource);

  bool IsValid() const { return !domain_.empty(); }
  bool IsBare() const { return IsValid() && resource_.empty(); }
  bool IsFull() const { return IsValid() && !resource_.empty(); }

  const std::string& node() const { return node_; }
  const std::string& domain() const { return domain_; }
  const std::string& resource() const { return resource_; }

  // "node@domain/resource" without empty parts; "" when invalid.
  std::string Str() const;
  Jid BareJid() const;
  bool BareEquals(const Jid& other) const {
    return node_ == other.node_ && domain_ == other.domain_;
  }

  bool operator==(const Jid& other) const = default;
  std::strong_ordering operator<=>(const Jid& other) const = default;

 private:
  void Assign(const std::string& node, const std::string& domain, const std::string& resource);

  std::string node_;
  std::string domain_;
  std::string resource_;
};

}  // namespace xmpp

#endif  // XMPP_JID_H_
