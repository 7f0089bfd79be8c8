/*
 * Builds, recognises and finds the XML element that carries authentication data. Creation, check
 * and lookup share one namespace-qualified name, so an element made here passes the check and is
 * found by the lookup.
 */
#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {
namespace {

constexpr char kAuthNamespace[] = "zadezi:remoting";
constexpr char kAuthenticationTag[] = "authentication";

}  // namespace

xmpp::QName AuthElementName(const char* local_name) {
  return xmpp::QName(kAuthNamespace, local_name);
}

xmpp::QName AuthAttributeName(const char* local_name) { return xmpp::QName("", local_name); }

bool Authenticator::IsAuthenticatorMessage(const xmpp::XmlElement* message) {
  // The whole qualified name must match, so an "authentication" element in another namespace is
  // refused.
  return message && message->Name() == AuthElementName(kAuthenticationTag);
}

const xmpp::XmlElement* Authenticator::FindAuthenticatorMessage(const xmpp::XmlElement* message) {
  return message ? message->FirstNamed(AuthElementName(kAuthenticationTag)) : nullptr;
}

std::unique_ptr<xmpp::XmlElement> Authenticator::CreateEmptyAuthenticatorMessage() {
  return std::make_unique<xmpp::XmlElement>(AuthElementName(kAuthenticationTag));
}

}  // namespace protocol
}  // namespace duvazedi
