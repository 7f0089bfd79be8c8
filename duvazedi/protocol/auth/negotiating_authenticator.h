// Version-2 authentication behind a method negotiation: the initiator lists the methods
// it supports, the host picks the first it supports too, and the chosen method's
// V2Authenticator runs the exchange.
#ifndef DUVAZEDI_PROTOCOL_AUTH_NEGOTIATING_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_NEGOTIATING_AUTHENTICATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "crypto/rsa_private_key.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/authenticator.h"

namespace duvazedi {
namespace protocol {

class NegotiatingAuthenticator : public Authenticator {
 public:
  // True when |message| names the methods its sender supports: such a first message
  // selects this authenticator rather than version 1.
  static bool IsNegotiableMessage(const xmpp::XmlElement* message);

  // The initiating side: its first message offers |methods| in order of preference. The
  // SPAKE2 password is each method's hash of |shared_secret| keyed by |authentication_tag|.
  static std::unique_ptr<NegotiatingAuthenticator> CreateForClient(
      const std::string& authentication_tag, const std::string& shared_secret,
      const std::vector<AuthenticationMethod>& methods);

  // The host side, waiting for the initiator's offer. |shared_secret_hash| is the SPAKE2
  // password as the methods in |methods| expect it. Copies |local_private_key|.
  static std::unique_ptr<NegotiatingAuthenticator> CreateForHost(
      const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
      const std::string& shared_secret_hash, const std::vector<AuthenticationMethod>& methods);

  ~NegotiatingAuthenticator() override;

  // Authenticator.
  State state() const override { return state_; }
  RejectionReason rejection_reason() const override { return rejection_reason_; }
  void ProcessMessage(const xmpp::XmlElement* message) override;
  std::unique_ptr<xmpp::XmlElement> GetNextMessage() override;
  std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const override;

 private:
  explicit NegotiatingAuthenticator(State initial_state);

  bool is_host_side() const { return local_private_key_ != nullptr; }
  bool IsSupported(const AuthenticationMethod& method) const;
  void CreateAuthenticator(State initial_state);
  void UpdateState();

  std::string local_cert_;
  std::unique_ptr<crypto::RSAPrivateKey> local_private_key_;
  std::string shared_secret_hash_;  // Host.
  std::string authentication_tag_;  // Initiator.
  std::string shared_secret_;       // Initiator.
  std::vector<AuthenticationMethod> methods_;
  AuthenticationMethod current_method_ = AuthenticationMethod::Invalid();
  std::unique_ptr<Authenticator> current_authenticator_;
  State state_;
  RejectionReason rejection_reason_ = INVALID_CREDENTIALS;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_NEGOTIATING_AUTHENTICATOR_H_
