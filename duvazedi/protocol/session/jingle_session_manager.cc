/*
 * Creates sessions for outgoing and incoming connections and routes each Jingle stanza to its
 * session by session id. Before it reports ready, it finds out which STUN and relay servers to
 * use: with NAT traversal enabled it sends a Jingle info query and, if that goes unanswered, an
 * external service query, whose expiring relay credentials are renewed by a timer. Sessions share
 * its transport settings, transport factory and IQ sender through a raw pointer, so they must all
 * be destroyed before Close(). The session map owns nothing; a session removes itself from it in
 * its destructor.
 */
#include "duvazedi/protocol/session/jingle_session_manager.h"

#include <algorithm>

#include "base/logging.h"
#include "duvazedi/jingle_glue/external_service_request.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/jingle_info_request.h"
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

// Also run by the destructor, so it has to work a second time: resetting empty pointers is
// harmless and the strategy is tested for null. The requests and the timer hold unretained
// pointers to this object and are therefore dropped here.
void JingleSessionManager::Close() {
  DCHECK(sessions_.empty());
  listener_ = nullptr;
  jingle_info_request_.reset();
  external_service_request_.reset();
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

// Runs again each time the connection comes back, so the servers are then asked for anew. Without
// NAT traversal no servers are needed and the manager is ready at once.
void JingleSessionManager::OnSignalStrategyStateChange(SignalStrategy::State state) {
  if (state != SignalStrategy::CONNECTED) return;
  if (transport_config_.nat_traversal_mode == TransportConfig::NAT_TRAVERSAL_ENABLED) {
    // Drops a fallback query left from an earlier connection, so that the new one starts with the
    // Jingle info query.
    external_service_request_.reset();
    jingle_info_request_ = std::make_unique<JingleInfoRequest>(signal_strategy_);
    jingle_info_request_->set_unanswered_callback(
        base::Bind(&JingleSessionManager::OnJingleInfoUnanswered, base::Unretained(this)));
    jingle_info_request_->Send(
        base::Bind(&JingleSessionManager::OnJingleInfo, base::Unretained(this)));
  } else {
    BecomeReady();
  }
}

// Uses only the first host of each list. The token is overwritten even when it is empty.
void JingleSessionManager::OnJingleInfo(const std::string& relay_token,
                                        const std::vector<std::string>& relay_hosts,
                                        const std::vector<StunServerAddress>& stun_hosts) {
  // An answer without servers leaves the corresponding setting empty.
  if (!stun_hosts.empty()) {
    // Bracketed when it is an IPv6 address, so the text parses back.
    transport_config_.stun_server =
        net::FormatHostPort(stun_hosts.front().host, stun_hosts.front().port);
  }
  if (!relay_hosts.empty()) transport_config_.relay_server = relay_hosts.front();
  transport_config_.relay_token = relay_token;
  VLOG(1) << "STUN server: " << transport_config_.stun_server
          << " Relay server: " << transport_config_.relay_server;
  BecomeReady();
}

// Serves both as the fallback when the first query gets no answer and as the refresh timer's task.
// Assigning the new request replaces the previous one.
void JingleSessionManager::OnJingleInfoUnanswered() {
  constexpr int kExternalServiceTimeoutSeconds = 10;
  external_service_request_ = std::make_unique<ExternalServiceRequest>(signal_strategy_);
  external_service_request_->Send(
      base::TimeDelta::FromSeconds(kExternalServiceTimeoutSeconds),
      base::Bind(&JingleSessionManager::OnExternalServices, base::Unretained(this)));
}

// Takes the STUN and TURN servers from the answer. A service missing from it leaves its previous
// setting in place, and the manager becomes ready even if no server was found.
void JingleSessionManager::OnExternalServices(bool ok,
                                              const std::vector<ExternalService>& services) {
  // Cleared first, so it stays null unless this answer brings credentials that expire.
  credential_refresh_time_ = base::TimeTicks();
  if (const ExternalService* stun = ExternalServiceRequest::FindUdp(services, "stun")) {
    transport_config_.stun_server = net::FormatHostPort(stun->host, stun->port);
  }
  if (const ExternalService* turn = ExternalServiceRequest::FindUdp(services, "turn")) {
    transport_config_.relay_server = net::FormatHostPort(turn->host, turn->port);
    transport_config_.relay_username = turn->username;
    transport_config_.relay_password = turn->password;
    // The relay is now used with a user name and password, so a token from an earlier Jingle info
    // answer no longer applies.
    transport_config_.relay_token.clear();
    // A TURN server also answers STUN binding requests on the same port.
    if (transport_config_.stun_server.empty()) {
      transport_config_.stun_server = transport_config_.relay_server;
    }
    if (!turn->expires.is_null()) {
      // Sessions keep the allocation they made; new ones need credentials still valid.
      const base::TimeDelta delay = CredentialRefreshDelay(turn->expires - base::Time::Now());
      credential_refresh_time_ = base::TimeTicks::Now() + delay;
      credential_refresh_timer_.Start(
          delay, base::Bind(&JingleSessionManager::OnJingleInfoUnanswered, base::Unretained(this)));
      VLOG(1) << "Relay credentials asked for again in " << delay.InSeconds() << " s";
    }
  }
  if (transport_config_.stun_server.empty() && transport_config_.relay_server.empty()) {
    LOG(WARNING) << "The server names no STUN or relay service: peer-to-peer connections "
                    "will use host addresses only";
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
