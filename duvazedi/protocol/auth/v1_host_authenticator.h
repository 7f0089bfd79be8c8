// Version-1 host authentication: the client sends a token derived from its JID and the
// access code; the host answers with its certificate. On the channels the host then only
// checks the client's proof (the version-1 client sends but does not verify).
#ifndef DUVAZEDI_PROTOCOL_AUTH_V1_HOST_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_V1_HOST_AUTHENTICATOR_H_

#include <memory>
#include <string>

#include "crypto/rsa_private_key.h"
#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {

class V1HostAuthenticator : public Authenticator {
 public:
  // Copies |local_private_key|. |remote_jid| is the session's sender.
  V1HostAuthenticator(const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
                      const std::string& shared_secret, const std::string& remote_jid);
  ~V1HostAuthenticator() override;

  // Authenticator.
  State state() const override { return state_; }
  RejectionReason rejection_reason() const override { return rejection_reason_; }
  void ProcessMessage(const xmpp::XmlElement* message) override;
  std::unique_ptr<xmpp::XmlElement> GetNextMessage() override;
  std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const override;

 private:
  std::string local_cert_;
  std::unique_ptr<crypto::RSAPrivateKey> local_private_key_;
  std::string shared_secret_;
  std::string remote_jid_;
  State state_ = WAITING_MESSAGE;
  RejectionReason rejection_reason_ = INVALID_CREDENTIALS;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_V1_HOST_AUTHENTICATOR_H_
