// The token login's SASL mechanism: a cookie mechanism ("\0user\0token", Base64) whose
// auth element also carries the token service and two flags in the maker's
// auth-protocol namespace, which ask the server to allow a generated JID and promise
// that the client uses the full JID the bind returns.
#ifndef DUVAZEDI_JINGLE_GLUE_TOKEN_SASL_MECHANISM_H_
#define DUVAZEDI_JINGLE_GLUE_TOKEN_SASL_MECHANISM_H_

#include <memory>
#include <string>

#include "xmpp/sasl.h"

namespace duvazedi {

class TokenSaslMechanism : public xmpp::SaslCookieMechanism {
 public:
  // |auth_namespace| is the namespace of the extra attributes.
  TokenSaslMechanism(const std::string& mechanism, const std::string& username,
                     const std::string& cookie, const std::string& token_service,
                     const std::string& auth_namespace);

  std::unique_ptr<xmpp::XmlElement> StartSaslAuth() override;

 private:
  const std::string token_service_;
  const std::string auth_namespace_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_TOKEN_SASL_MECHANISM_H_
