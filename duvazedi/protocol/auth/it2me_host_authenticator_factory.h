// The host's authenticator factory for remote assistance: every session proves the access
// code, by version 2 (SPAKE2) when the client negotiates, else by the version-1 token.
#ifndef DUVAZEDI_PROTOCOL_AUTH_IT2ME_HOST_AUTHENTICATOR_FACTORY_H_
#define DUVAZEDI_PROTOCOL_AUTH_IT2ME_HOST_AUTHENTICATOR_FACTORY_H_

#include <memory>
#include <string>

#include "crypto/rsa_private_key.h"
#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {

class It2MeHostAuthenticatorFactory : public AuthenticatorFactory {
 public:
  // |local_cert| is the host's DER certificate for |local_private_key| (copied);
  // |shared_secret| is the access code.
  It2MeHostAuthenticatorFactory(const std::string& local_cert,
                                const crypto::RSAPrivateKey& local_private_key,
                                const std::string& shared_secret);
  ~It2MeHostAuthenticatorFactory() override;

  // AuthenticatorFactory.
  std::unique_ptr<Authenticator> CreateAuthenticator(
      const std::string& remote_jid, const xmpp::XmlElement* first_message) override;

 private:
  std::string local_cert_;
  std::unique_ptr<crypto::RSAPrivateKey> local_private_key_;
  std::string shared_secret_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_IT2ME_HOST_AUTHENTICATOR_FACTORY_H_
