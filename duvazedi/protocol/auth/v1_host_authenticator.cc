/*
 * Carries the host through a single round: a token comes in, a certificate goes out.
 * ProcessMessage moves the state from WAITING_MESSAGE to MESSAGE_READY or REJECTED, GetNextMessage
 * moves it to ACCEPTED, and CreateChannelAuthenticator is meant for that last state. The shared
 * secret is used twice, to check the token and then to key the channels, so it is kept until
 * destruction.
 */
#include "duvazedi/protocol/auth/v1_host_authenticator.h"

#include <openssl/crypto.h>

#include "base/logging.h"
#include "duvazedi/protocol/auth/auth_util.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace protocol {

V1HostAuthenticator::V1HostAuthenticator(const std::string& local_cert,
                                         const crypto::RSAPrivateKey& local_private_key,
                                         const std::string& shared_secret,
                                         const std::string& remote_jid)
    : local_cert_(local_cert),
      local_private_key_(local_private_key.Copy()),
      shared_secret_(shared_secret),
      remote_jid_(remote_jid) {}

V1HostAuthenticator::~V1HostAuthenticator() {
  // Wipes the secret before the string frees its memory; a plain memset here could be optimised
  // away.
  OPENSSL_cleanse(shared_secret_.data(), shared_secret_.size());
}

void V1HostAuthenticator::ProcessMessage(const xmpp::XmlElement* message) {
  DCHECK(state_ == WAITING_MESSAGE);
  // DCHECK can be compiled out, so this return keeps a late message from reviving a rejected
  // session.
  if (state_ != WAITING_MESSAGE) return;
  if (!message) {
    state_ = REJECTED;
    rejection_reason_ = PROTOCOL_ERROR;
    return;
  }

  std::string auth_token = message->TextNamed(AuthElementName("auth-token"));
  if (auth_token.empty()) {
    VLOG(1) << "Version 1 authentication message without a token";
    state_ = REJECTED;
    rejection_reason_ = PROTOCOL_ERROR;
    return;
  }
  // The JID is the one given at construction, not one read from the message, so the sender cannot
  // choose which JID its token is checked against.
  if (!VerifySupportAuthToken(remote_jid_, shared_secret_, auth_token)) {
    VLOG(1) << "Version 1 token rejected for " << remote_jid_;
    state_ = REJECTED;
    rejection_reason_ = INVALID_CREDENTIALS;
    return;
  }
  state_ = MESSAGE_READY;
}

std::unique_ptr<xmpp::XmlElement> V1HostAuthenticator::GetNextMessage() {
  DCHECK(state_ == MESSAGE_READY);
  std::unique_ptr<xmpp::XmlElement> message = CreateEmptyAuthenticatorMessage();
  auto certificate_tag = std::make_unique<xmpp::XmlElement>(AuthElementName("certificate"));
  std::string base64_cert = xmpp::Base64Encode(local_cert_);
  if (base64_cert.empty()) LOG(ERROR) << "Cannot perform base64 encode on certificate";
  certificate_tag->SetBodyText(base64_cert);
  message->AddElement(std::move(certificate_tag));
  state_ = ACCEPTED;
  return message;
}

std::unique_ptr<ChannelAuthenticator> V1HostAuthenticator::CreateChannelAuthenticator() const {
  DCHECK(state_ == ACCEPTED);
  std::unique_ptr<SslHmacChannelAuthenticator> result = SslHmacChannelAuthenticator::CreateForHost(
      local_cert_, local_private_key_->key(), shared_secret_);
  // Without this the host would also send its own proof, which a version 1 client does not read as
  // one.
  result->SetLegacyOneWayMode(SslHmacChannelAuthenticator::RECEIVE_ONLY);
  return result;
}

}  // namespace protocol
}  // namespace duvazedi
