/*
 * Flattens a name into one string and orders names by namespace first, then local part.
 */
#include "xmpp/qname.h"

namespace xmpp {

std::string QName::Merged() const {
  if (namespace_.empty()) return local_;
  return "{" + namespace_ + "}" + local_;
}

std::strong_ordering QName::operator<=>(const QName& other) const {
  if (auto c = namespace_ <=> other.namespace_; c != 0) return c;
  return local_ <=> other.local_;
}

}  // namespace xmpp
