/*
 * Runs a single round trip: GetNextMessage sends the token and moves state_ from MESSAGE_READY to
 * WAITING_MESSAGE, then ProcessMessage settles on ACCEPTED or REJECTED. CreateChannelAuthenticator
 * may be called only after ACCEPTED, because it needs the certificate stored from the reply,
 * together with the secret.
 */
#include "duvazedi/protocol/auth/v1_client_authenticator.h"

#include <openssl/crypto.h>

#include "base/logging.h"
#include "duvazedi/protocol/auth/auth_util.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace protocol {

V1ClientAuthenticator::V1ClientAuthenticator(const std::string& local_jid,
                                             const std::string& shared_secret)
    : local_jid_(local_jid), shared_secret_(shared_secret) {}

V1ClientAuthenticator::~V1ClientAuthenticator() {
  // OPENSSL_cleanse is used because an ordinary memset on a buffer about to be freed may be
  // optimized away.
  OPENSSL_cleanse(shared_secret_.data(), shared_secret_.size());
}

std::unique_ptr<xmpp::XmlElement> V1ClientAuthenticator::GetNextMessage() {
  DCHECK(state_ == MESSAGE_READY);
  std::unique_ptr<xmpp::XmlElement> message = CreateEmptyAuthenticatorMessage();
  auto token = std::make_unique<xmpp::XmlElement>(AuthElementName("auth-token"));
  token->SetBodyText(GenerateSupportAuthToken(local_jid_, shared_secret_));
  message->AddElement(std::move(token));
  state_ = WAITING_MESSAGE;
  return message;
}

void V1ClientAuthenticator::ProcessMessage(const xmpp::XmlElement* message) {
  DCHECK(state_ == WAITING_MESSAGE);
  // A null message becomes an empty string, so it is rejected by the same test as a missing
  // certificate.
  std::string cert_base64 = message ? message->TextNamed(AuthElementName("certificate")) : "";
  std::string cert;
  if (cert_base64.empty() || !xmpp::Base64Decode(cert_base64, &cert) || cert.empty()) {
    LOG(WARNING) << "No valid host certificate.";
    state_ = REJECTED;
    rejection_reason_ = PROTOCOL_ERROR;
    return;
  }
  remote_cert_ = cert;
  state_ = ACCEPTED;
}

std::unique_ptr<ChannelAuthenticator> V1ClientAuthenticator::CreateChannelAuthenticator() const {
  DCHECK(state_ == ACCEPTED);
  std::unique_ptr<SslHmacChannelAuthenticator> result =
      SslHmacChannelAuthenticator::CreateForClient(remote_cert_, shared_secret_);
  // Pairs with RECEIVE_ONLY on the host; the two modes have to stay complementary.
  result->SetLegacyOneWayMode(SslHmacChannelAuthenticator::SEND_ONLY);
  return result;
}

}  // namespace protocol
}  // namespace duvazedi
