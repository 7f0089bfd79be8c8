/*
 * Copies the host certificate, private key and access code once and gives them to a new
 * authenticator for every session. Which kind it creates depends on the first message alone.
 */
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"

#include <openssl/crypto.h>

#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/v1_host_authenticator.h"

namespace duvazedi {
namespace protocol {

It2MeHostAuthenticatorFactory::It2MeHostAuthenticatorFactory(
    const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
    const std::string& shared_secret)
    : local_cert_(local_cert),
      local_private_key_(local_private_key.Copy()),
      shared_secret_(shared_secret) {}

It2MeHostAuthenticatorFactory::~It2MeHostAuthenticatorFactory() {
  // Overwrites the code before the string's memory is freed; OPENSSL_cleanse() is not optimised
  // away as a plain memset() could be.
  OPENSSL_cleanse(shared_secret_.data(), shared_secret_.size());
}

std::unique_ptr<Authenticator> It2MeHostAuthenticatorFactory::CreateAuthenticator(
    const std::string& remote_jid, const xmpp::XmlElement* first_message) {
  if (NegotiatingAuthenticator::IsNegotiableMessage(first_message)) {
    // The access code itself is the SPAKE2 password.
    return NegotiatingAuthenticator::CreateForHost(
        local_cert_, *local_private_key_, shared_secret_,
        {AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
  }
  // A null |first_message| is not negotiable and so also ends up here. Only this path uses
  // |remote_jid|.
  return std::make_unique<V1HostAuthenticator>(local_cert_, *local_private_key_, shared_secret_,
                                               remote_jid);
}

}  // namespace protocol
}  // namespace duvazedi
