/*
 * Lets the cookie mechanism build the auth element with its credential payload, then adds this
 * login's own attributes to that element before handing it to the caller.
 */
#include "duvazedi/jingle_glue/token_sasl_mechanism.h"

#include "xmpp/xml_element.h"

namespace duvazedi {

TokenSaslMechanism::TokenSaslMechanism(const std::string& mechanism, const std::string& username,
                                       const std::string& cookie, const std::string& token_service,
                                       const std::string& auth_namespace)
    : xmpp::SaslCookieMechanism(mechanism, username, cookie),
      token_service_(token_service),
      auth_namespace_(auth_namespace) {}

std::unique_ptr<xmpp::XmlElement> TokenSaslMechanism::StartSaslAuth() {
  std::unique_ptr<xmpp::XmlElement> auth = xmpp::SaslCookieMechanism::StartSaslAuth();
  // The body text was set by the base; attributes keep their order after "mechanism".
  if (!token_service_.empty()) {
    // With an empty service the attribute is left out rather than sent empty; "oauth2" is sent as
    // it is. Both flags below go out in either case.
    auth->SetAttr(xmpp::QName(auth_namespace_, "service"), token_service_);
  }
  auth->SetAttr(xmpp::QName(auth_namespace_, "allow-generated-jid"), "true");
  auth->SetAttr(xmpp::QName(auth_namespace_, "client-uses-full-bind-result"), "true");
  return auth;
}

}  // namespace duvazedi
