// Version-2 authentication: SPAKE2 over P-224 on the shared secret. The host also sends its
// certificate once, which the client then pins on every channel; the exchange's key keys
// the channels' HMAC proofs.
#ifndef DUVAZEDI_PROTOCOL_AUTH_V2_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_V2_AUTHENTICATOR_H_

#include <deque>
#include <memory>
#include <string>

#include "crypto/p224_spake.h"
#include "crypto/rsa_private_key.h"
#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {

class V2Authenticator : public Authenticator {
 public:
  // True when |message| carries at least one "eke-message".
  static bool IsEkeMessage(const xmpp::XmlElement* message);

  // The initiating side.
  static std::unique_ptr<V2Authenticator> CreateForClient(const std::string& shared_secret,
                                                          State initial_state);
  // The host side; copies |local_private_key|.
  static std::unique_ptr<V2Authenticator> CreateForHost(
      const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
      const std::string& shared_secret, State initial_state);

  ~V2Authenticator() override;

  // Authenticator.
  State state() const override;
  RejectionReason rejection_reason() const override { return rejection_reason_; }
  void ProcessMessage(const xmpp::XmlElement* message) override;
  std::unique_ptr<xmpp::XmlElement> GetNextMessage() override;
  std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const override;

  // The exchange's key once accepted; secret, for tests that look for leaks.
  const std::string& auth_key_for_testing() const { return auth_key_; }

 private:
  V2Authenticator(crypto::P224EncryptedKeyExchange::PeerType type, const std::string& shared_secret,
                  State initial_state);

  bool is_host_side() const { return local_private_key_ != nullptr; }
  void Reject(RejectionReason reason);

  std::string local_cert_;
  std::unique_ptr<crypto::RSAPrivateKey> local_private_key_;
  bool certificate_sent_ = false;
  std::string remote_cert_;
  crypto::P224EncryptedKeyExchange key_exchange_impl_;
  State state_;
  RejectionReason rejection_reason_ = INVALID_CREDENTIALS;
  std::deque<std::string> pending_messages_;
  std::string auth_key_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_V2_AUTHENTICATOR_H_
