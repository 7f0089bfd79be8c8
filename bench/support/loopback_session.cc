/*
 * Builds two session managers that talk through a pair of cross-linked in-memory signal
 * strategies. Connect starts on the client's side; its stanzas reach the host's manager, which
 * calls OnIncomingSession, where the host's connection is made and the session accepted. When that
 * connection reports its channels open, the host-opened callback runs, and a caller can start
 * sending video to the client's stub. Signalling moves forward only while the current message loop
 * runs, since each stanza is a posted task.
 */
#include "bench/support/loopback_session.h"

#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "xmpp/constants.h"

namespace duvazedi {

namespace {
// Both ends must use the same code, or authentication fails.
const char kAccessCode[] = "246813579135";
}  // namespace

// Delivers what one side sends to the other, stamped with the sender's JID as a server
// would, from a posted task.
class LoopbackSession::RelaySignalStrategy : public FakeSignalStrategy {
 public:
  explicit RelaySignalStrategy(const std::string& jid) : FakeSignalStrategy(jid), jid_(jid) {}
  void set_peer(RelaySignalStrategy* peer) { peer_ = peer; }
  bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) override {
    stanza->SetAttr(xmpp::kQnFrom, jid_);
    // A lambda holding a unique_ptr cannot be copied; shared ownership lets the closure be copied
    // and keeps the stanza alive until it is delivered.
    std::shared_ptr<xmpp::XmlElement> shared(std::move(stanza));
    RelaySignalStrategy* peer = peer_;
    // Posting means the peer's handlers never run inside the sender's call, so a reply cannot
    // re-enter a sender that is still in the middle of sending.
    base::MessageLoop::current()->PostTask(
        "duvazedi::LoopbackSession::RelaySignalStrategy",
        base::Closure([peer, shared] { peer->Deliver(*shared); }));
    return true;
  }

 private:
  std::string jid_;
  RelaySignalStrategy* peer_ = nullptr;
};

LoopbackSession::LoopbackSession(protocol::VideoStub* client_video)
    : client_video_(client_video),
      host_signal_(std::make_unique<RelaySignalStrategy>("host@example.com/zevodederi")),
      client_signal_(std::make_unique<RelaySignalStrategy>("helper@example.com/client")) {
  // The peers are linked before either manager exists, because SendStanza reads the peer at the
  // time of sending and the posted task dereferences it.
  host_signal_->set_peer(client_signal_.get());
  client_signal_->set_peer(host_signal_.get());
  // The host's key and certificate, made once per process (RSA generation is slow).
  const protocol::test::HostCredentials& credentials = protocol::test::HostCredentials::Get();
  CHECK(credentials.key);
  host_manager_ = std::make_unique<protocol::JingleSessionManager>(
      std::make_unique<protocol::LibjingleTransportFactory>(
          protocol::LoopbackTransportOptions(false)));
  host_manager_->Init(host_signal_.get(), this, protocol::NetworkSettings());
  host_manager_->set_authenticator_factory(
      std::make_unique<protocol::It2MeHostAuthenticatorFactory>(credentials.cert, *credentials.key,
                                                                kAccessCode));
  client_manager_ = std::make_unique<protocol::JingleSessionManager>(
      std::make_unique<protocol::LibjingleTransportFactory>(
          protocol::LoopbackTransportOptions(true)));
  // No listener here: sessions are only started from this end, and incoming ones are handled on
  // the host's side.
  client_manager_->Init(client_signal_.get(), nullptr, protocol::NetworkSettings());
}

// The connections go first, while the managers their sessions came from are still open. The
// members then die in reverse order of declaration, so each manager goes before the signal
// strategy it was initialised with.
LoopbackSession::~LoopbackSession() {
  client_connection_.reset();
  host_connection_.reset();
  client_manager_->Close();
  host_manager_->Close();
}

void LoopbackSession::Connect() {
  auto session = client_manager_->Connect(
      host_signal_->GetLocalJid(),
      protocol::NegotiatingAuthenticator::CreateForClient(
          "tag", kAccessCode,
          {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
      protocol::CandidateSessionConfig::CreateDefault(),
      protocol::Session::StateChangeCallback([](protocol::Session::State) {}));
  client_connection_ =
      std::make_unique<protocol::ConnectionToHost>(std::move(session), this, client_video_);
}

void LoopbackSession::OnIncomingSession(
    protocol::Session* session, protocol::SessionManager::IncomingSessionResponse* response) {
  protocol::SessionConfig config;
  if (!protocol::CandidateSessionConfig::CreateDefault()->Select(session->candidate_config(),
                                                                 &config)) {
    // With no common configuration, the response stays as the caller set it and no host connection
    // is made.
    return;
  }
  session->set_config(config);
  host_connection_ = std::make_unique<protocol::ConnectionToClient>(session);
  host_connection_->SetEventHandler(this);
  *response = protocol::SessionManager::ACCEPT;
}

void LoopbackSession::OnConnectionOpened(protocol::ConnectionToClient* connection) {
  // Set before the callback runs. The client's flag is set by its own event, so opened() may still
  // be false inside the callback.
  host_opened_ = true;
  if (host_opened_callback_) host_opened_callback_(connection);
}

}  // namespace duvazedi
