// The one registration of a connection attempt with the directory bot: once signalling is
// up, sends the host's public key and a signature over its full JID and the current time,
// and hands the support ID and its lifetime from the answer to the callback.
//
// Network thread only. The signal strategy and the key pair are not owned and must
// outlive this object. The callback runs exactly once: with (true, ID, lifetime) on a
// good answer; with (false, "", 0) on an error answer, a malformed one, no answer within
// the time-out, or the connection closing first; failure() then says which. It may destroy
// this object. Destroying the object earlier cancels the registration.
#ifndef DUVAZEDI_HOST_REGISTRATION_REGISTER_SUPPORT_HOST_REQUEST_H_
#define DUVAZEDI_HOST_REGISTRATION_REGISTER_SUPPORT_HOST_REQUEST_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/time.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class HostKeyPair;

class RegisterSupportHostRequest : public SignalStrategy::Listener {
 public:
  // (success, support ID, lifetime).
  using RegisterCallback = base::Callback<void(bool, const std::string&, base::TimeDelta)>;

  // Why a registration failed, for the local user's page.
  enum class Failure {
    kNone,
    kNoKey,        // the host has no key to register
    kSignalling,   // the connection closed before an answer (its close reason says why)
    kNoAnswer,     // the directory did not answer within the time-out
    kErrorAnswer,  // the directory (or the server for it) answered with an error
    kBadAnswer,    // the answer lacks the support ID or a usable lifetime
  };

  // The bot's answer may not take longer than this; the registration then fails.
  static constexpr base::TimeDelta kDefaultTimeout = base::TimeDelta::FromSeconds(30);

  // Addresses the directory bot of the deployment settings.
  RegisterSupportHostRequest(SignalStrategy* signal_strategy, HostKeyPair* key_pair,
                             const RegisterCallback& callback);
  RegisterSupportHostRequest(SignalStrategy* signal_strategy, HostKeyPair* key_pair,
                             const std::string& directory_bot_jid, base::TimeDelta timeout,
                             const RegisterCallback& callback);
  RegisterSupportHostRequest(const RegisterSupportHostRequest&) = delete;
  RegisterSupportHostRequest& operator=(const RegisterSupportHostRequest&) = delete;
  ~RegisterSupportHostRequest() override;

  // Set before a failure is reported; kNone until then.
  Failure failure() const { return failure_; }
  // Asks for |support_id| again instead of a new ID (the host signed in anew and keeps
  // the code its user read out); an answer with another ID is then a failure. Before
  // the request is sent.
  void set_support_id(const std::string& support_id) { support_id_ = support_id; }

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override;

 private:
  std::unique_ptr<xmpp::XmlElement> CreateRegistrationRequest(const std::string& jid);
  std::unique_ptr<xmpp::XmlElement> CreateSignature(const std::string& jid);
  void ProcessResponse(IqRequest* request, const xmpp::XmlElement* response);
  Failure ParseResponse(const xmpp::XmlElement* response, std::string* support_id,
                        base::TimeDelta* lifetime);
  void Fail(Failure failure);
  void CallCallback(bool success, const std::string& support_id, base::TimeDelta lifetime);

  SignalStrategy* signal_strategy_;
  HostKeyPair* const key_pair_;
  const std::string directory_bot_jid_;
  const base::TimeDelta timeout_;
  RegisterCallback callback_;
  std::string support_id_;  // asked for again; empty for a new one
  std::unique_ptr<IqSender> iq_sender_;
  std::unique_ptr<IqRequest> request_;
  Failure failure_ = Failure::kNone;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_REGISTRATION_REGISTER_SUPPORT_HOST_REQUEST_H_
