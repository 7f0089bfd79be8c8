// The session manager over Jingle stanzas on the XMPP signalling connection.
#ifndef DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_MANAGER_H_
#define DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "duvazedi/protocol/session/session_manager.h"
#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

class IqSender;
class RelayDiscovery;
struct RelayInfo;

namespace protocol {

class JingleSession;

class JingleSessionManager : public SessionManager, public SignalStrategy::Listener {
 public:
  explicit JingleSessionManager(std::unique_ptr<TransportFactory> transport_factory);
  ~JingleSessionManager() override;

  // SessionManager:
  void Init(SignalStrategy* signal_strategy, SessionManager::Listener* listener,
            const NetworkSettings& settings) override;
  std::unique_ptr<Session> Connect(const std::string& host_jid,
                                   std::unique_ptr<Authenticator> authenticator,
                                   std::unique_ptr<CandidateSessionConfig> config,
                                   const Session::StateChangeCallback& callback) override;
  void Close() override;
  void set_authenticator_factory(std::unique_ptr<AuthenticatorFactory> factory) override;

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override;

  const TransportConfig& transport_config() const { return transport_config_; }

  // Temporary TURN credentials that end in |remaining| are asked for again after this
  // long: sessions that start later still get a relay.
  static base::TimeDelta CredentialRefreshDelay(base::TimeDelta remaining);
  // When the credentials are asked for again; null when no refresh is due.
  base::TimeTicks credential_refresh_time() const { return credential_refresh_time_; }

 private:
  friend class JingleSession;

  void OnRelayInfo(const RelayInfo& info);
  // TURN credentials end soon: asks the standard way again.
  void RefreshRelayCredentials();
  void SendReply(const xmpp::XmlElement* original_stanza, JingleMessageReply::ErrorType error);
  // Called by a session as it is destroyed.
  void SessionDestroyed(JingleSession* session);
  void BecomeReady();

  std::unique_ptr<TransportFactory> transport_factory_;
  SignalStrategy* signal_strategy_ = nullptr;
  std::unique_ptr<AuthenticatorFactory> authenticator_factory_;
  SessionManager::Listener* listener_ = nullptr;
  std::unique_ptr<IqSender> iq_sender_;
  bool ready_ = false;
  TransportConfig transport_config_;
  std::unique_ptr<RelayDiscovery> relay_discovery_;
  base::OneShotTimer credential_refresh_timer_;
  base::TimeTicks credential_refresh_time_;
  std::map<std::string, JingleSession*> sessions_;  // not owned
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_MANAGER_H_
