/*
 * Drives a password-based key exchange through XML messages until both sides hold the same key,
 * then uses that key for the channels. Outgoing exchange messages wait in pending_messages_: the
 * constructor and ProcessMessage fill it, and GetNextMessage empties it into one XML message. The
 * caller alternates the two methods as state() directs. The host's certificate travels in the same
 * messages, and the client refuses to go on without it.
 */
#include "duvazedi/protocol/auth/v2_authenticator.h"

#include <openssl/crypto.h>

#include "base/logging.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace protocol {
namespace {

xmpp::QName EkeTag() { return AuthElementName("eke-message"); }
xmpp::QName CertificateTag() { return AuthElementName("certificate"); }

}  // namespace

bool V2Authenticator::IsEkeMessage(const xmpp::XmlElement* message) {
  return message && message->FirstNamed(EkeTag()) != nullptr;
}

std::unique_ptr<V2Authenticator> V2Authenticator::CreateForClient(const std::string& shared_secret,
                                                                  State initial_state) {
  return std::unique_ptr<V2Authenticator>(new V2Authenticator(
      crypto::P224EncryptedKeyExchange::kPeerTypeClient, shared_secret, initial_state));
}

std::unique_ptr<V2Authenticator> V2Authenticator::CreateForHost(
    const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
    const std::string& shared_secret, State initial_state) {
  std::unique_ptr<V2Authenticator> result(new V2Authenticator(
      crypto::P224EncryptedKeyExchange::kPeerTypeServer, shared_secret, initial_state));
  result->local_cert_ = local_cert;
  // Holding a private key is what makes is_host_side() true, so this must be set before any
  // message is processed.
  result->local_private_key_ = local_private_key.Copy();
  return result;
}

V2Authenticator::V2Authenticator(crypto::P224EncryptedKeyExchange::PeerType type,
                                 const std::string& shared_secret, State initial_state)
    : key_exchange_impl_(type, shared_secret), state_(initial_state) {
  // Each side queues its opening message at once, whatever its initial state; one that starts by
  // waiting sends it along with its first reply.
  pending_messages_.push_back(key_exchange_impl_.GetMessage());
}

V2Authenticator::~V2Authenticator() { OPENSSL_cleanse(auth_key_.data(), auth_key_.size()); }

Authenticator::State V2Authenticator::state() const {
  // The last SPAKE2 message may still have to go out after the peer is accepted.
  if (state_ == ACCEPTED && !pending_messages_.empty()) return MESSAGE_READY;
  // Once GetNextMessage has emptied the queue, an accepted exchange shows through here as
  // ACCEPTED.
  return state_;
}

void V2Authenticator::Reject(RejectionReason reason) {
  state_ = REJECTED;
  rejection_reason_ = reason;
}

void V2Authenticator::ProcessMessage(const xmpp::XmlElement* message) {
  DCHECK(state() == WAITING_MESSAGE);
  // Feeding the exchange out of turn would be fatal inside it; refuse instead.
  if (state() != WAITING_MESSAGE || !message) return Reject(PROTOCOL_ERROR);

  std::string cert_message = message->TextNamed(CertificateTag());
  if (!cert_message.empty()) {
    if (!xmpp::Base64Decode(cert_message, &remote_cert_)) {
      LOG(WARNING) << "Failed to decode certificate received from the peer.";
      // A bad certificate is dropped, not rejected on the spot: the host has no use for one, while
      // the client fails the check below. A good one is kept, so later messages need not repeat
      // it.
      remote_cert_.clear();
    }
  }

  // The client cannot secure any channel without the host's certificate.
  if (!is_host_side() && remote_cert_.empty()) {
    LOG(WARNING) << "No valid host certificate.";
    return Reject(PROTOCOL_ERROR);
  }

  const xmpp::XmlElement* eke_element = message->FirstNamed(EkeTag());
  if (!eke_element) {
    LOG(WARNING) << "No eke-message found.";
    return Reject(PROTOCOL_ERROR);
  }

  // One message can carry several exchange steps. A waiting host that gets the client's opening
  // message queues a second one and sends both; the client's first pass then gives kResultPending
  // and its second kResultSuccess, leaving one last message for the host.
  for (; eke_element; eke_element = eke_element->NextNamed(EkeTag())) {
    std::string base64_message = eke_element->BodyText();
    std::string spake_message;
    if (base64_message.empty() || !xmpp::Base64Decode(base64_message, &spake_message)) {
      LOG(WARNING) << "Failed to decode auth message received from the peer.";
      return Reject(PROTOCOL_ERROR);
    }

    switch (key_exchange_impl_.ProcessMessage(spake_message)) {
      case crypto::P224EncryptedKeyExchange::kResultPending:
        pending_messages_.push_back(key_exchange_impl_.GetMessage());
        break;
      case crypto::P224EncryptedKeyExchange::kResultFailed:
        VLOG(1) << "SPAKE2 exchange failed: " << key_exchange_impl_.error();
        // A differing secret surfaces here, hence INVALID_CREDENTIALS; malformed input gives
        // PROTOCOL_ERROR instead.
        return Reject(INVALID_CREDENTIALS);
      case crypto::P224EncryptedKeyExchange::kResultSuccess:
        auth_key_ = key_exchange_impl_.GetKey();
        state_ = ACCEPTED;
        // Returning skips the assignment after the loop, which would overwrite ACCEPTED.
        return;
    }
  }
  state_ = MESSAGE_READY;
}

std::unique_ptr<xmpp::XmlElement> V2Authenticator::GetNextMessage() {
  DCHECK(state() == MESSAGE_READY);
  std::unique_ptr<xmpp::XmlElement> message = CreateEmptyAuthenticatorMessage();
  while (!pending_messages_.empty()) {
    auto eke_tag = std::make_unique<xmpp::XmlElement>(EkeTag());
    eke_tag->SetBodyText(xmpp::Base64Encode(pending_messages_.front()));
    message->AddElement(std::move(eke_tag));
    pending_messages_.pop_front();
  }
  // Only CreateForHost sets local_cert_, so a client never gets past this test.
  if (!local_cert_.empty() && !certificate_sent_) {
    auto cert_tag = std::make_unique<xmpp::XmlElement>(CertificateTag());
    cert_tag->SetBodyText(xmpp::Base64Encode(local_cert_));
    message->AddElement(std::move(cert_tag));
    certificate_sent_ = true;
  }
  // An accepted side expects no further reply, so its state must survive sending the last message.
  if (state_ != ACCEPTED) state_ = WAITING_MESSAGE;
  return message;
}

std::unique_ptr<ChannelAuthenticator> V2Authenticator::CreateChannelAuthenticator() const {
  DCHECK(state() == ACCEPTED);
  // A CHECK, so that even a release build stops before keying a channel with an empty string.
  CHECK(!auth_key_.empty());
  if (is_host_side()) {
    return SslHmacChannelAuthenticator::CreateForHost(local_cert_, local_private_key_->key(),
                                                      auth_key_);
  }
  return SslHmacChannelAuthenticator::CreateForClient(remote_cert_, auth_key_);
}

}  // namespace protocol
}  // namespace duvazedi
