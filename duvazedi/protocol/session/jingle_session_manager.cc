#include "duvazedi/protocol/session/jingle_session_manager.h"

#include <algorithm>

#include "base/logging.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/relay_discovery.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/jingle_session.h"
#include "net/host_port.h"

namespace duvazedi {
namespace protocol {

JingleSessionManager::JingleSessionManager(std::unique_ptr<TransportFactory> transport_factory)
    : transport_factory_(std::move(transport_factory)) {}

JingleSessionManager::~JingleSessionManager() { Close(); }

// The strategy and listener are not owned and must stay valid until Close().
void JingleSessionManager::Init(SignalStrategy* signal_strategy, SessionManager::Listener* listener,
                                const NetworkSettings& settings) {
  listener_ = listener;
  signal_strategy_ = signal_strategy;
  iq_sender_ = std::make_unique<IqSender>(signal_strategy_);
  transport_config_.nat_traversal_mode = settings.nat_traversal_mode;
  transport_config_.min_port = settings.min_port;
  transport_config_.max_port = settings.max_port;
  signal_strategy_->AddListener(this);
  // The connection may already be up, in which case no state change would follow to start the
  // setup, so the present state is handled as if it had just been reached.
  OnSignalStrategyStateChange(signal_strategy_->GetState());
}

// The caller owns the returned session. Its callback runs with CONNECTING during
// StartConnection(), before the caller has the pointer.
std::unique_ptr<Session> JingleSessionManager::Connect(
    const std::string& host_jid, std::unique_ptr<Authenticator> authenticator,
    std::unique_ptr<CandidateSessionConfig> config, const Session::StateChangeCallback& callback) {
  auto session = std::make_unique<JingleSession>(this);
  session->StartConnection(host_jid, std::move(authenticator), std::move(config), callback);
  // Only possible now, because the session id is chosen inside StartConnection().
  sessions_[session->session_id()] = session.get();
  return session;
}

void JingleSessionManager::Close() {
  DCHECK(sessions_.empty());
  listener_ = nullptr;
  relay_discovery_.reset();
  credential_refresh_timer_.Stop();
  credential_refresh_time_ = base::TimeTicks();
  iq_sender_.reset();
  if (signal_strategy_) {
    signal_strategy_->RemoveListener(this);
    signal_strategy_ = nullptr;
  }
}

void JingleSessionManager::set_authenticator_factory(
    std::unique_ptr<AuthenticatorFactory> factory) {
  authenticator_factory_ = std::move(factory);
}

namespace {
constexpr int kExternalServiceTimeoutSeconds = 10;
}  // namespace

void JingleSessionManager::OnSignalStrategyStateChange(SignalStrategy::State state) {
  if (state != SignalStrategy::CONNECTED) return;
  if (transport_config_.nat_traversal_mode == TransportConfig::NAT_TRAVERSAL_ENABLED) {
    relay_discovery_ = std::make_unique<RelayDiscovery>(signal_strategy_);
    relay_discovery_->Start(base::TimeDelta::FromSeconds(kExternalServiceTimeoutSeconds),
                            base::Bind(&JingleSessionManager::OnRelayInfo, base::Unretained(this)));
  } else {
    BecomeReady();
  }
}

void JingleSessionManager::RefreshRelayCredentials() {
  relay_discovery_->StartExternalServices(
      base::TimeDelta::FromSeconds(kExternalServiceTimeoutSeconds),
      base::Bind(&JingleSessionManager::OnRelayInfo, base::Unretained(this)));
}

void JingleSessionManager::OnRelayInfo(const RelayInfo& info) {
  // A setting the answer does not name stays as it was.
  if (!info.stun_server.empty()) transport_config_.stun_server = info.stun_server;
  if (info.source == RelayInfo::Source::kRelayInformation) {
    if (!info.relay_server.empty()) transport_config_.relay_server = info.relay_server;
    transport_config_.relay_token = info.relay_token;
  } else {
    credential_refresh_time_ = base::TimeTicks();
    if (!info.relay_server.empty()) {
      transport_config_.relay_server = info.relay_server;
      transport_config_.relay_username = info.relay_username;
      transport_config_.relay_password = info.relay_password;
      transport_config_.relay_token.clear();
      if (!info.expires.is_null()) {
        // Sessions keep the allocation they made; new ones need credentials still valid.
        const base::TimeDelta delay = CredentialRefreshDelay(info.expires - base::Time::Now());
        credential_refresh_time_ = base::TimeTicks::Now() + delay;
        credential_refresh_timer_.Start(
            delay,
            base::Bind(&JingleSessionManager::RefreshRelayCredentials, base::Unretained(this)));
        VLOG(1) << "Relay credentials asked for again in " << delay.InSeconds() << " s";
      }
    }
    if (transport_config_.stun_server.empty() && transport_config_.relay_server.empty()) {
      LOG(WARNING) << "The server names no STUN or relay service: peer-to-peer connections "
                      "will use host addresses only";
    }
  }
  VLOG(1) << "STUN server: " << transport_config_.stun_server
          << " Relay server: " << transport_config_.relay_server;
  BecomeReady();
}

// With 3600 s left the margin is 360 s and the delay 3240 s. With 300 s the margin is 60 s and the
// delay 240 s. With 80 s the result would be 20 s and is raised to 30 s, as is a negative one.
base::TimeDelta JingleSessionManager::CredentialRefreshDelay(base::TimeDelta remaining) {
  // A tenth of what is left before the end, at least a minute; never sooner than half a
  // minute, so credentials that are short or already past do not make a stream of queries.
  const base::TimeDelta margin = std::max(remaining / 10, base::TimeDelta::FromSeconds(60));
  return std::max(remaining - margin, base::TimeDelta::FromSeconds(30));
}

// Notifies the listener once. Later calls, after a credential refresh or a reconnect, return
// early.
void JingleSessionManager::BecomeReady() {
  if (ready_) return;
  ready_ = true;
  if (listener_) listener_->OnSessionManagerReady();
}

// Returns true for every Jingle stanza, including those answered with an error, and false for
// others, which are left unhandled.
bool JingleSessionManager::OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) {
  if (!JingleMessage::IsJingleMessage(stanza)) return false;

  auto message = std::make_unique<JingleMessage>();
  std::string error;
  if (!message->ParseXml(stanza, &error)) {
    SendReply(stanza, JingleMessageReply::BAD_REQUEST);
    return true;
  }

  if (message->action == JingleMessage::SESSION_INITIATE) {
    // A session needs a peer to answer: without a sender there is none.
    if (message->from.empty()) {
      SendReply(stanza, JingleMessageReply::BAD_REQUEST);
      return true;
    }
    // A second initiate for a live session id must not replace that session.
    if (sessions_.count(message->sid)) {
      SendReply(stanza, JingleMessageReply::UNEXPECTED_REQUEST);
      return true;
    }
    // Acknowledges the initiate before deciding on it; a refusal follows as a session-terminate.
    SendReply(stanza, JingleMessageReply::NONE);

    std::unique_ptr<Authenticator> authenticator;
    if (authenticator_factory_) {
      authenticator = authenticator_factory_->CreateAuthenticator(
          message->from, message->description->authenticator_message());
    }
    auto session = std::make_unique<JingleSession>(this);
    session->InitializeIncomingConnection(*message, std::move(authenticator));
    // Registered before the listener is asked, so a second initiate with this id is refused from
    // now on.
    sessions_[session->session_id()] = session.get();

    // Stays DECLINE unless the listener changes it. To accept, the listener must also have called
    // set_config(), which AcceptIncomingConnection() requires.
    IncomingSessionResponse response = DECLINE;
    // Without an authenticator (no support ID yet, or the factory refuses) the session is
    // declined before the listener ever sees it.
    if (session->authenticator_ && listener_) {
      listener_->OnIncomingSession(session.get(), &response);
    }
    if (response == ACCEPT) {
      JingleSession* accepted = session.release();  // the listener owns it now
      // The session must not be touched after this call, since its state callback may have
      // destroyed it.
      accepted->AcceptIncomingConnection(*message);
    } else {
      // Sends a session-terminate with SUCCESS, which an initiator running this code reports as
      // SESSION_REJECTED because it is still CONNECTING.
      session->Close();
      session.reset();  // removes it from the map
    }
    return true;
  }

  auto it = sessions_.find(message->sid);
  if (it == sessions_.end()) {
    SendReply(stanza, JingleMessageReply::INVALID_SID);
    return true;
  }
  // A reply is built from the stanza it answers, so the callback carries its own copy and does not
  // depend on the caller's pointer. Shared ownership lets the callback itself be copied.
  std::shared_ptr<xmpp::XmlElement> original(new xmpp::XmlElement(*stanza));
  it->second->OnIncomingMessage(
      *message, JingleSession::ReplyCallback([this, original](JingleMessageReply::ErrorType error) {
        SendReply(original.get(), error);
      }));
  return true;
}

void JingleSessionManager::SendReply(const xmpp::XmlElement* original_stanza,
                                     JingleMessageReply::ErrorType error) {
  // The strategy is null after Close(), and the reply is then dropped.
  if (!signal_strategy_) return;
  signal_strategy_->SendStanza(JingleMessageReply(error).ToXml(original_stanza));
}

// The pointer is compared too, so a session that was never registered cannot remove another one
// with the same id.
void JingleSessionManager::SessionDestroyed(JingleSession* session) {
  auto it = sessions_.find(session->session_id());
  if (it != sessions_.end() && it->second == session) sessions_.erase(it);
}

}  // namespace protocol
}  // namespace duvazedi
