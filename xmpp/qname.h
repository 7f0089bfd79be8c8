// A qualified XML name: a namespace URI and a local name. Prefixes are not part of a
// name; the serialiser picks them.
#ifndef XMPP_QNAME_H_
#define XMPP_QNAME_H_

#include <compare>
#include <string>

namespace xmpp {

class QName {
 public:
  QName() = default;
  QName(std::string ns, std::string local) : namespace_(std::move(ns)), local_(std::move(local)) {}

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_; }
  // "{ns}local", or "local" when there is no namespace; for messages and maps.
  std::string Merged() const;

  bool operator==(const QName& other) const = default;
  std::strong_ordering operator<=>(const QName& other) const;

 private:
  std::string namespace_;
  std::string local_;
};

}  // namespace xmpp

#endif  // XMPP_QNAME_H_
