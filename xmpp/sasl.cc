/*
 * Builds the client's SASL elements: an abort as the default answer to a challenge, and an auth
 * element that carries the whole cookie login in one message.
 */
#include "xmpp/sasl.h"

#include "xmpp/base64.h"
#include "xmpp/constants.h"

namespace xmpp {

std::unique_ptr<XmlElement> SaslMechanism::HandleSaslChallenge(const XmlElement&) {
  return std::make_unique<XmlElement>(QName(kNsSasl, "abort"), true);
}

SaslCookieMechanism::SaslCookieMechanism(const std::string& mechanism, const std::string& username,
                                         const std::string& cookie)
    : mechanism_(mechanism), username_(username), cookie_(cookie) {}

std::unique_ptr<XmlElement> SaslCookieMechanism::StartSaslAuth() {
  auto auth = std::make_unique<XmlElement>(QName(kNsSasl, "auth"), true);
  auth->SetAttr(QName("", "mechanism"), mechanism_);
  std::string credentials;
  // Pushed as a character because appending the literal "\0" would add nothing: it reads as an
  // empty C string.
  credentials.push_back('\0');
  credentials += username_;
  credentials.push_back('\0');
  credentials += cookie_;
  auth->SetBodyText(Base64Encode(credentials));
  return auth;
}

}  // namespace xmpp
