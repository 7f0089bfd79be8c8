// The initiating side of the version 1 protocol: sends the support token derived from
// its own JID and the access code, and accepts the host's certificate in return. Its
// channels only send their authentication bytes (the host only checks them).
#ifndef DUVAZEDI_PROTOCOL_AUTH_V1_CLIENT_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_V1_CLIENT_AUTHENTICATOR_H_

#include <string>

#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {

class V1ClientAuthenticator : public Authenticator {
 public:
  // |local_jid| is the client's full JID as the host sees it.
  V1ClientAuthenticator(const std::string& local_jid, const std::string& shared_secret);
  ~V1ClientAuthenticator() override;

  State state() const override { return state_; }
  RejectionReason rejection_reason() const override { return rejection_reason_; }
  void ProcessMessage(const xmpp::XmlElement* message) override;
  std::unique_ptr<xmpp::XmlElement> GetNextMessage() override;
  std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const override;

 private:
  const std::string local_jid_;
  std::string shared_secret_;
  std::string remote_cert_;
  State state_ = MESSAGE_READY;
  RejectionReason rejection_reason_ = INVALID_CREDENTIALS;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_V1_CLIENT_AUTHENTICATOR_H_
