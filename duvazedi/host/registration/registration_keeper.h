// Keeps a host's support ID for one sharing episode, through losses of the signalling
// connection. It registers once signalling is up; when the connection drops while the
// host holds its ID, it signs in again with back-off (SignalingReconnector: the strategy
// goes to the next server it knows) and asks the directory for the same ID, signed with
// the same key, so the code the local user already read out keeps working and nothing
// changes for them. A code that cannot be kept (the directory refused it, or did not
// answer three times) is reported lost.
//
//   RegistrationKeeper keeper(strategy, &key_pair, factory, callbacks);
//   strategy->Connect();      // the first registration goes out once it is up (at once
//                             // when the keeper is made on a connection already up)
//
// Network thread only. The strategy and the key pair are not owned and must outlive the
// keeper; destroying it cancels what it has under way. |registered| runs once, for the
// first registration; |lost| at most once, after which the keeper does nothing more.
// Either may destroy the keeper.
#ifndef DUVAZEDI_HOST_REGISTRATION_REGISTRATION_KEEPER_H_
#define DUVAZEDI_HOST_REGISTRATION_REGISTRATION_KEEPER_H_

#include <functional>
#include <memory>
#include <string>

#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/jingle_glue/signaling_reconnector.h"

namespace duvazedi {

class HostKeyPair;

class RegistrationKeeper : public SignalStrategy::Listener {
 public:
  // Makes the request of one registration (the deployment's directory bot and time-out).
  using RequestFactory = std::function<std::unique_ptr<RegisterSupportHostRequest>(
      SignalStrategy*, HostKeyPair*, const RegisterSupportHostRequest::RegisterCallback&)>;

  struct Callbacks {
    // (support ID, lifetime) of the first registration.
    std::function<void(const std::string&, base::TimeDelta)> registered;
    // No ID, or no longer: the first registration failed, or the ID could not be kept.
    std::function<void()> lost;
    // Signalling came back and the directory holds the same ID again (may be null).
    std::function<void()> kept;
  };

  // Attempts at asking for the ID again, once signed in, before it counts as lost.
  static constexpr int kRenewAttempts = 3;
  static constexpr base::TimeDelta kRenewRetry = base::TimeDelta::FromSeconds(2);

  RegistrationKeeper(SignalStrategy* strategy, HostKeyPair* key_pair, RequestFactory factory,
                     Callbacks callbacks,
                     SignalingReconnector::Options reconnect = SignalingReconnector::Options());
  RegistrationKeeper(const RegistrationKeeper&) = delete;
  RegistrationKeeper& operator=(const RegistrationKeeper&) = delete;
  ~RegistrationKeeper() override;

  const std::string& support_id() const { return support_id_; }
  // Why the last registration request failed (kNone while none has).
  RegisterSupportHostRequest::Failure last_failure() const { return last_failure_; }
  // Stops signing in again (the episode ends).
  void Stop();

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override { return false; }

 private:
  void OnFirstResult(bool success, const std::string& support_id, base::TimeDelta lifetime);
  void Renew();
  void OnRenewResult(bool success, const std::string& support_id, base::TimeDelta lifetime);
  void Lose();

  SignalStrategy* const strategy_;
  HostKeyPair* const key_pair_;
  const RequestFactory factory_;
  const Callbacks callbacks_;
  SignalingReconnector reconnector_;
  std::unique_ptr<RegisterSupportHostRequest> request_;
  std::string support_id_;  // empty until the first registration succeeded
  int renew_attempts_ = 0;
  RegisterSupportHostRequest::Failure last_failure_ = RegisterSupportHostRequest::Failure::kNone;
  bool stopped_ = false;
  base::OneShotTimer retry_timer_;
  base::WeakPtrFactory<RegistrationKeeper> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_REGISTRATION_REGISTRATION_KEEPER_H_
