// The session manager and its sessions against an in-memory signal strategy, with a
// scripted authenticator and transports the test drives.
#include "duvazedi/protocol/session/jingle_session_manager.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/timer.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/session/jingle_session.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace protocol {
namespace {

// Drives the session manager with stanzas delivered as text and checks the text of the stanzas it
// sends back. The fixture wires the manager to a fake signal strategy, a listener that takes
// ownership of the sessions it accepts, and transports that list themselves in a shared vector so
// a test can make them emit candidates. Host tests deliver a session-initiate; initiator tests
// call Connect and write the peer's answers by hand. The credential tests use no fixture. Sessions
// have to be destroyed before the manager is closed, and the teardown keeps that order.
const char kHostJid[] = "host@example.com/zevodederi";
const char kClientJid[] = "client@example.com/helper";

// Host side: accepts (or rejects) the first message. Initiator: sends one message, then
// accepts whatever comes back.
class FakeAuthenticator : public Authenticator {
 public:
  // |initial| picks the side: WAITING_MESSAGE for a host that expects the peer's first message,
  // MESSAGE_READY for an initiator that has one to send. |accept| fixes the verdict in advance.
  FakeAuthenticator(State initial, bool accept) : state_(initial), accept_(accept) {}
  State state() const override { return state_; }
  RejectionReason rejection_reason() const override { return INVALID_CREDENTIALS; }
  // The element is ignored, so one message settles the outcome whatever it contains. After that
  // the state is no longer WAITING_MESSAGE, and a further message counts as out of turn.
  void ProcessMessage(const xmpp::XmlElement*) override { state_ = accept_ ? ACCEPTED : REJECTED; }
  std::unique_ptr<xmpp::XmlElement> GetNextMessage() override {
    // Taking the message ends MESSAGE_READY, so the initiator sends exactly one and then waits:
    // MESSAGE_READY, WAITING_MESSAGE, then ACCEPTED once the peer's message is processed.
    state_ = WAITING_MESSAGE;
    return CreateEmptyAuthenticatorMessage();
  }
  std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const override {
    // Null is enough here because the fake transport discards its channel authenticator and never
    // connects.
    return nullptr;
  }

 private:
  State state_;
  bool accept_;
};

class FakeAuthenticatorFactory : public AuthenticatorFactory {
 public:
  explicit FakeAuthenticatorFactory(bool accept) : accept_(accept) {}
  std::unique_ptr<Authenticator> CreateAuthenticator(const std::string&,
                                                     const xmpp::XmlElement*) override {
    // The JID and first message are ignored; each session gets its own authenticator, so the
    // verdict for one cannot change the state of another.
    return std::make_unique<FakeAuthenticator>(Authenticator::WAITING_MESSAGE, accept_);
  }

 private:
  bool accept_;
};

class FakeStreamTransport : public StreamTransport {
 public:
  // |registry| is not owned and must outlive the transport, since both constructor and destructor
  // write to it. Registering on construction lets a test reach a transport that the code under
  // test owns.
  explicit FakeStreamTransport(std::vector<FakeStreamTransport*>* registry) : registry_(registry) {
    registry_->push_back(this);
  }
  ~FakeStreamTransport() override {
    // Leaves the registry before telling the handler, so the vector no longer holds this pointer
    // when the handler runs. The handler is called without a null check: Initialize must have run
    // before a transport is destroyed.
    std::erase(*registry_, this);
    handler_->OnTransportDeleted(this);
  }
  void Initialize(const std::string& name, const TransportConfig&, EventHandler* handler,
                  std::unique_ptr<ChannelAuthenticator>) override {
    name_ = name;
    handler_ = handler;
  }
  void AddRemoteCandidate(const jingle_glue::Candidate& c) override { remote.push_back(c); }
  const std::string& name() const override { return name_; }
  // With this fixed at false and Connect dropping its callback, a channel stays in creation for
  // good. That is the condition under which CancelChannelCreation has something to cancel.
  bool is_connected() const override { return false; }
  void Connect(const ConnectedCallback&) override {}

  // Plays the part of a transport finding a local candidate. It needs Initialize first, for both
  // the handler and the channel name the candidate carries. Only the address varies, so tests can
  // look for it in the sent text.
  void EmitCandidate(const std::string& address) {
    jingle_glue::Candidate c;
    c.name = name_;
    c.address = {address, 2000};
    c.type = "local";
    c.protocol = "udp";
    c.username = "u";
    c.password = "p";
    handler_->OnTransportCandidate(this, c);
  }

  std::vector<jingle_glue::Candidate> remote;

 private:
  std::vector<FakeStreamTransport*>* registry_;
  std::string name_;
  EventHandler* handler_ = nullptr;
};

class FakeTransportFactory : public TransportFactory {
 public:
  explicit FakeTransportFactory(std::vector<FakeStreamTransport*>* registry)
      : registry_(registry) {}
  std::unique_ptr<StreamTransport> CreateStreamTransport() override {
    return std::make_unique<FakeStreamTransport>(registry_);
  }
  // Only stream channels are created in these tests.
  std::unique_ptr<DatagramTransport> CreateDatagramTransport() override { return nullptr; }

 private:
  std::vector<FakeStreamTransport*>* registry_;
};

class HostListener : public SessionManager::Listener {
 public:
  void OnSessionManagerReady() override { ready = true; }
  void OnIncomingSession(Session* session,
                         SessionManager::IncomingSessionResponse* response) override {
    // Counted before the decision, so a declined session counts too; zero means the manager turned
    // the peer away without asking the listener.
    ++incoming;
    // Leaves |response| untouched, which means DECLINE, and takes no ownership of the session.
    if (!accept) return;
    SessionConfig config;
    // A failed assertion returns from this method, so |response| stays at DECLINE and the session
    // is not stored.
    ASSERT_TRUE(
        CandidateSessionConfig::CreateDefault()->Select(session->candidate_config(), &config));
    // The configuration has to be set before answering ACCEPT. The callback goes in here as well,
    // so that the states that follow acceptance are recorded.
    session->set_config(config);
    session->SetStateChangeCallback(
        Session::StateChangeCallback([this](Session::State s) { states.push_back(s); }));
    // Ownership passes to the listener together with the ACCEPT below; doing one without the other
    // would break the contract of OnIncomingSession.
    sessions.emplace_back(session);
    *response = SessionManager::ACCEPT;
  }
  bool ready = false;
  bool accept = true;
  int incoming = 0;
  // One list for all accepted sessions, in order of arrival. The session callbacks capture the
  // listener, so it must outlive them; |sessions| is declared after this list and therefore
  // destroyed before it.
  std::vector<Session::State> states;
  std::vector<std::unique_ptr<Session>> sessions;
};

// |from| and |jingle| are pasted in unescaped, so callers pass well-formed XML. The recipient is
// fixed to the JID the fake signal strategy is built with, on the initiating side too.
std::string Iq(const std::string& id, const std::string& from, const std::string& jingle) {
  return "<iq xmlns=\"jabber:client\" from=\"" + from + "\" to=\"" + kHostJid +
         "\" type=\"set\" id=\"" + id + "\">" + jingle + "</iq>";
}

std::string Jingle(const std::string& sid, const std::string& action, const std::string& body) {
  return "<jingle xmlns=\"urn:xmpp:jingle:1\" sid=\"" + sid + "\" action=\"" + action + "\">" +
         body + "</jingle>";
}

// The content of an offer or an answer: one configuration of each channel, the video in
// |codec|, and |extensions| (elements as text).
std::string Content(const std::string& codec, bool with_auth = true,
                    const std::string& extensions = "") {
  const std::string channels =
      "<control transport=\"stream\" version=\"2\"/><event transport=\"stream\" version=\"2\"/>"
      "<video transport=\"stream\" version=\"2\" codec=\"" +
      codec + "\"/>" + extensions;
  return "<content name=\"zevodederi\" creator=\"initiator\"><description "
         "xmlns=\"zadezi:remoting\">" +
         channels + (with_auth ? "<authentication/>" : "") + "</description></content>";
}

std::string Initiate(const std::string& sid, bool with_auth = true) {
  return Jingle(sid, "session-initiate", Content("vp8", with_auth));
}

class JingleSessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<JingleSessionManager>(
        std::make_unique<FakeTransportFactory>(&transports_));
    // Set before Init so that the manager can accept a session from the first stanza on; without a
    // factory it declines incoming sessions.
    manager_->set_authenticator_factory(std::make_unique<FakeAuthenticatorFactory>(true));
    manager_->Init(&signal_, &listener_, NetworkSettings());
  }
  void TearDown() override {
    // Close requires that the sessions are gone. Destroying them here also lets their transports
    // unregister while |transports_| still exists, as that vector is destroyed before |listener_|.
    listener_.sessions.clear();
    manager_->Close();
  }

  // The stanzas sent since the last call, as text.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> out;
    for (auto& s : signal_.sent()) out.push_back(s->Str());
    // Emptying the list makes each check see only what was sent since the previous call. It also
    // shifts the indexes used with signal_.sent().
    signal_.sent().clear();
    return out;
  }
  // Plain substring search in the serialised text, so attribute order and quoting in |needle|
  // matter, and a match must lie within one stanza.
  static bool Has(const std::vector<std::string>& stanzas, const std::string& needle) {
    for (const auto& s : stanzas) {
      if (s.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Call it once per test: it expects exactly one session in the listener. A failed assertion ends
  // only this helper, not the calling test. The request id is "i" plus the session id, so "100" is
  // answered under "i100".
  void AcceptSession(const std::string& sid) {
    signal_.Deliver(Iq("i" + sid, kClientJid, Initiate(sid)));
    ASSERT_EQ(1u, listener_.sessions.size());
  }

  // Members are destroyed in reverse order, so the manager goes first, ahead of the transports
  // vector, listener and signal strategy it points to, and the loop goes last.
  base::MessageLoop loop_;
  FakeSignalStrategy signal_{kHostJid};
  HostListener listener_;
  std::vector<FakeStreamTransport*> transports_;
  std::unique_ptr<JingleSessionManager> manager_;
};

// Default settings have NAT traversal off, so there are no relay servers to wait for and Init
// itself reports readiness.
TEST_F(JingleSessionManagerTest, ReadyAtOnceWithoutNatTraversal) { EXPECT_TRUE(listener_.ready); }

TEST_F(JingleSessionManagerTest, AcceptedInitiateGetsResultThenAccept) {
  AcceptSession("100");
  std::vector<std::string> sent = TakeSent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"client@example.com/helper\" id=\"i100\" type=\"result\"/>",
      sent[0]);  // answered before anything else
  EXPECT_TRUE(Has(sent, "action=\"session-accept\""));
  // The host's fake authenticator accepted at once.
  EXPECT_EQ((std::vector<Session::State>{Session::CONNECTED, Session::AUTHENTICATED}),
            listener_.states);
}

TEST_F(JingleSessionManagerTest, DeclinedInitiateIsTerminatedWithSuccess) {
  listener_.accept = false;
  signal_.Deliver(Iq("1", kClientJid, Initiate("5")));
  std::vector<std::string> sent = TakeSent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_TRUE(Has({sent[0]}, "type=\"result\""));
  EXPECT_TRUE(Has({sent[1]}, "action=\"session-terminate\"><reason><success/></reason>"));
  // The declined session is gone: a later message for it has an invalid id.
  signal_.Deliver(
      Iq("2", kClientJid,
         Jingle("5", "transport-info", "<content name=\"zevodederi\" creator=\"initiator\"/>")));
  EXPECT_TRUE(Has(TakeSent(), "<item-not-found/>"));
}

TEST_F(JingleSessionManagerTest, InitiateBeforeAuthenticatorFactoryIsDeclined) {
  // A separate manager is needed because the fixture's already has a factory.
  auto manager =
      std::make_unique<JingleSessionManager>(std::make_unique<FakeTransportFactory>(&transports_));
  FakeSignalStrategy signal(kHostJid);
  HostListener listener;
  manager->Init(&signal, &listener, NetworkSettings());
  signal.Deliver(Iq("1", kClientJid, Initiate("9")));
  EXPECT_EQ(0, listener.incoming);
  ASSERT_EQ(2u, signal.sent().size());
  EXPECT_NE(std::string::npos, signal.sent()[1]->Str().find("session-terminate"));
  // The signal strategy and listener are declared after the manager and so destroyed before it;
  // Close must come first to end the manager's use of them.
  manager->Close();
}

TEST_F(JingleSessionManagerTest, InitiateWithoutAuthenticationFailsIncompatible) {
  signal_.Deliver(Iq("1", kClientJid, Initiate("7", false)));
  std::vector<std::string> sent = TakeSent();
  EXPECT_TRUE(Has(sent, "<reason><incompatible-parameters/></reason>"));
  // The listener had already accepted the session, so it still owns it after the failure and can
  // read the error.
  ASSERT_EQ(1u, listener_.sessions.size());
  EXPECT_EQ(Session::FAILED, listener_.states.back());
  EXPECT_EQ(INCOMPATIBLE_PROTOCOL, listener_.sessions[0]->error());
}

TEST_F(JingleSessionManagerTest, MalformedAndMisdirectedStanzas) {
  AcceptSession("1");
  TakeSent();
  // Malformed: bad request, no session touched.
  signal_.Deliver(Iq("a", kClientJid, Jingle("1", "dance", "")));
  EXPECT_TRUE(Has(TakeSent(), "<bad-request/>"));
  // A session-initiate without a sender has no peer to answer: refused, no session.
  signal_.Deliver("<iq xmlns=\"jabber:client\" type=\"set\" id=\"n\">" + Initiate("2") + "</iq>");
  EXPECT_TRUE(Has(TakeSent(), "<bad-request/>"));
  EXPECT_EQ(1u, listener_.sessions.size());
  // Unknown session id and another sender both get "Invalid SID".
  signal_.Deliver(
      Iq("b", kClientJid,
         Jingle("999", "transport-info", "<content name=\"zevodederi\" creator=\"initiator\"/>")));
  EXPECT_TRUE(Has(TakeSent(), "<text xml:lang=\"en\">Invalid SID</text>"));
  signal_.Deliver(Iq("c", "mallory@example.com/x",
                     Jingle("1", "session-terminate", "<reason><success/></reason>")));
  EXPECT_TRUE(Has(TakeSent(), "<item-not-found/>"));
  // A second initiate for a live id is refused and does not replace the session.
  signal_.Deliver(Iq("d", "mallory@example.com/x", Initiate("1")));
  EXPECT_TRUE(Has(TakeSent(), "<unexpected-request/>"));
  // Neither of the two stanzas from the other sender moved the session out of AUTHENTICATED.
  EXPECT_EQ(Session::AUTHENTICATED, listener_.states.back());
  // The real peer still reaches its session.
  signal_.Deliver(
      Iq("e", kClientJid, Jingle("1", "session-terminate", "<reason><success/></reason>")));
  EXPECT_EQ(Session::CLOSED, listener_.states.back());
  EXPECT_EQ(OK, listener_.sessions[0]->error());
}

TEST_F(JingleSessionManagerTest, SessionInfoThatIsNotAuthenticationIsUnsupported) {
  AcceptSession("3");
  TakeSent();
  // The last state would look the same if a state were repeated, so the test compares the number
  // of notifications.
  size_t states = listener_.states.size();
  signal_.Deliver(
      Iq("x", kClientJid, Jingle("3", "session-info", "<ping xmlns=\"urn:xmpp:ping\"/>")));
  EXPECT_TRUE(Has(TakeSent(), "<feature-not-implemented/>"));
  EXPECT_EQ(states, listener_.states.size());
}

TEST_F(JingleSessionManagerTest, AuthenticationMessageOutOfTurnClosesSession) {
  AcceptSession("4");
  TakeSent();
  signal_.Deliver(Iq("x", kClientJid,
                     Jingle("4", "session-info", "<authentication xmlns=\"zadezi:remoting\"/>")));
  std::vector<std::string> sent = TakeSent();
  // Two stanzas are expected: an error answering the request itself, and a session-terminate
  // giving the reason.
  EXPECT_TRUE(Has(sent, "<unexpected-request/>"));
  EXPECT_TRUE(Has(sent, "<incompatible-parameters/>"));
  EXPECT_EQ(Session::FAILED, listener_.states.back());
}

// Authentication elements carry tokens and key-exchange messages: the session's log lines
// name them but never print them, also when a peer echoes them back in an error.
TEST_F(JingleSessionManagerTest, AuthenticationContentNeverReachesTheLog) {
  // Capturing starts before the session exists, so its set-up is covered as well.
  logging::ScopedLogCapture capture;
  AcceptSession("11");
  signal_.Deliver(
      Iq("x", kClientJid,
         Jingle("11", "session-info",
                "<authentication xmlns=\"zadezi:remoting\"><auth-token>s3cr3t-token</auth-token>"
                "</authentication>")));
  std::string log = capture.Text();
  // Proves that the log was captured and the unexpected-message path was taken; with an empty log
  // the next check would pass without testing anything.
  EXPECT_NE(std::string::npos, log.find("Received unexpected authenticator message"));
  EXPECT_EQ(std::string::npos, log.find("s3cr3t-token")) << log;
}

TEST_F(JingleSessionManagerTest, CandidatesAreBatchedIntoOneTransportInfo) {
  AcceptSession("8");
  Session* session = listener_.sessions[0].get();
  // The transport is made during this call and lands in |transports_|. The callback is empty
  // because the fake never connects.
  session->CreateStreamChannel(
      "control", Session::StreamChannelCallback([](std::unique_ptr<net::StreamSocket>) {}));
  ASSERT_EQ(1u, transports_.size());
  TakeSent();
  transports_[0]->EmitCandidate("10.0.0.1");
  transports_[0]->EmitCandidate("10.0.0.2");
  transports_[0]->EmitCandidate("10.0.0.3");
  base::OneShotTimer wait;
  // The wait must be longer than the session's batching delay, or the transport-info would not
  // have been sent when the loop quits.
  wait.Start(base::TimeDelta::FromMilliseconds(20), loop_.QuitClosure());
  loop_.Run();
  std::vector<std::string> sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(Has(sent, "10.0.0.1") && Has(sent, "10.0.0.2") && Has(sent, "10.0.0.3"));

  transports_[0]->EmitCandidate("10.0.0.4");  // starts a new batch
  wait.Start(base::TimeDelta::FromMilliseconds(20), loop_.QuitClosure());
  loop_.Run();
  sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_FALSE(Has(sent, "10.0.0.1"));

  // Remote candidates reach the channel they name; others are dropped.
  signal_.Deliver(Iq(
      "t", kClientJid,
      Jingle(
          "8", "transport-info",
          "<content name=\"zevodederi\" creator=\"initiator\"><transport xmlns=\"" +
              P2PTransportNamespace() +
              "\"><candidate name=\"control\" address=\"1.2.3.4\" port=\"3000\" "
              "type=\"local\" protocol=\"udp\" username=\"u\" password=\"p\" preference=\"1\" "
              "generation=\"0\"/><candidate name=\"nope\" address=\"1.2.3.4\" port=\"3000\" "
              "type=\"local\" "
              "protocol=\"udp\" username=\"u\" password=\"p\" preference=\"1\" generation=\"0\"/>"
              "</transport></content>")));
  // The stanza held two candidates; only the one named "control" matches an open channel.
  ASSERT_EQ(1u, transports_[0]->remote.size());
  EXPECT_EQ("1.2.3.4", transports_[0]->remote[0].address.address);

  // Cancelling a channel that is not connected deletes its transport.
  session->CancelChannelCreation("control");
  EXPECT_TRUE(transports_.empty());
}

// The initiating side, answered by hand.
class InitiatorTest : public JingleSessionManagerTest {
 protected:
  std::unique_ptr<Session> StartSession(
      std::unique_ptr<CandidateSessionConfig> offer = CandidateSessionConfig::CreateDefault()) {
    auto session = manager_->Connect(
        kClientJid, std::make_unique<FakeAuthenticator>(Authenticator::MESSAGE_READY, true),
        std::move(offer),
        Session::StateChangeCallback([this](Session::State s) { states_.push_back(s); }));
    return session;
  }
  std::string SentId(size_t index) { return signal_.sent()[index]->Attr(xmpp::kQnId); }
  void Reply(const std::string& id, const std::string& type) {
    signal_.Deliver("<iq xmlns=\"jabber:client\" from=\"" + std::string(kClientJid) + "\" type=\"" +
                    type + "\" id=\"" + id + "\"/>");
  }
  std::vector<Session::State> states_;
};

TEST_F(InitiatorTest, TerminateSuccessWhileConnectingIsARejection) {
  auto session = StartSession();
  // session_id() is not part of the Session interface, and the peer's stanzas must carry the id
  // chosen by Connect.
  auto* jingle = static_cast<JingleSession*>(session.get());
  EXPECT_EQ(Session::CONNECTING, states_.back());
  signal_.Deliver(
      Iq("z", kClientJid,
         Jingle(jingle->session_id(), "session-terminate", "<reason><success/></reason>")));
  // The same stanza on an authenticated session ends it as CLOSED with OK; before an accept,
  // "success" means the peer turned the session down.
  EXPECT_EQ(Session::FAILED, states_.back());
  EXPECT_EQ(SESSION_REJECTED, session->error());
  // Close on an ended session sends nothing and keeps the state.
  signal_.sent().clear();
  session->Close();
  EXPECT_TRUE(signal_.sent().empty());
  EXPECT_EQ(Session::FAILED, states_.back());
}

TEST_F(InitiatorTest, AcceptMustNameOneSupportedConfiguration) {
  auto session = StartSession();
  auto* jingle = static_cast<JingleSession*>(session.get());
  signal_.Deliver(
      Iq("a", kClientJid, Jingle(jingle->session_id(), "session-accept", Content("zip"))));
  EXPECT_EQ(Session::FAILED, states_.back());
  EXPECT_EQ(INCOMPATIBLE_PROTOCOL, session->error());
}

TEST_F(InitiatorTest, AcceptedSessionAuthenticatesAndEndsClosedOnTerminate) {
  auto session = StartSession();
  auto* jingle = static_cast<JingleSession*>(session.get());
  signal_.Deliver(
      Iq("a", kClientJid, Jingle(jingle->session_id(), "session-accept", Content("vp8"))));
  // One stanza causes the last two states: the accept moves the session to CONNECTED, and the
  // authentication element inside it makes the fake authenticator accept.
  EXPECT_EQ((std::vector<Session::State>{Session::CONNECTING, Session::CONNECTED,
                                         Session::AUTHENTICATED}),
            states_);
  signal_.Deliver(
      Iq("b", kClientJid,
         Jingle(jingle->session_id(), "session-terminate", "<reason><success/></reason>")));
  EXPECT_EQ(Session::CLOSED, states_.back());
  EXPECT_EQ(OK, session->error());
}

// The session's extensions are the host's answer met with the offer: what was not offered,
// or more than was, is not taken.
TEST_F(InitiatorTest, AcceptedExtensionsAreBoundedByTheOffer) {
  auto offer = CandidateSessionConfig::CreateDefault();
  offer->mutable_extensions()->AddFrameRate(30);
  auto session = StartSession(std::move(offer));
  auto* jingle = static_cast<JingleSession*>(session.get());
  EXPECT_NE(std::string::npos,
            signal_.sent()[0]->Str().find("<extension name=\"frame-rate\" max-fps=\"30\"/>"));
  signal_.Deliver(Iq("a", kClientJid,
                     Jingle(jingle->session_id(), "session-accept",
                            Content("vp8", true,
                                    "<extension name=\"frame-rate\" max-fps=\"60\"/>"
                                    "<extension name=\"cursor\"/>"))));
  ASSERT_EQ(Session::AUTHENTICATED, states_.back());
  EXPECT_EQ(30, session->config().extensions().max_fps());
  EXPECT_FALSE(session->config().extensions().Has(SessionExtensions::kCursor));
}

TEST_F(InitiatorTest, ErrorReplyMeansPeerIsOffline) {
  auto session = StartSession();
  // Starts after Connect, so the log holds only the handling of the error reply.
  logging::ScopedLogCapture capture;
  // The error echoes our session-initiate, authentication element included.
  signal_.Deliver("<iq xmlns=\"jabber:client\" from=\"" + std::string(kClientJid) +
                  "\" type=\"error\" id=\"" + SentId(0) + "\">" +
                  signal_.sent()[0]->FirstElement()->Str() +
                  "<error type=\"cancel\"><service-unavailable/></error></iq>");
  std::string log = capture.Text();
  EXPECT_NE(std::string::npos, log.find("<service-unavailable/>")) << log;
  // Stricter than looking for a secret: not even the element's name may appear, although the
  // echoed session-initiate contains it.
  EXPECT_EQ(std::string::npos, log.find("authentication")) << log;
  EXPECT_EQ(Session::FAILED, states_.back());
  EXPECT_EQ(PEER_IS_OFFLINE, session->error());
}

// Answering the newest of three requests settles the two older ones as well: their
// time-outs never fire.
TEST_F(InitiatorTest, AnsweringTheLastRequestDropsOlderOnes) {
  auto session = StartSession();  // request 1: session-initiate
  auto* jingle = static_cast<JingleSession*>(session.get());
  session->CreateStreamChannel(
      "event", Session::StreamChannelCallback([](std::unique_ptr<net::StreamSocket>) {}));
  transports_[0]->EmitCandidate("10.1.0.1");
  base::OneShotTimer wait;
  // Letting the first batch go out before the next candidate is emitted keeps the two in separate
  // requests.
  wait.Start(base::TimeDelta::FromMilliseconds(20), loop_.QuitClosure());
  loop_.Run();  // request 2: transport-info
  transports_[0]->EmitCandidate("10.1.0.2");
  wait.Start(base::TimeDelta::FromMilliseconds(20), loop_.QuitClosure());
  loop_.Run();  // request 3: transport-info
  ASSERT_EQ(3u, signal_.sent().size());
  Reply(SentId(2), "result");
  // Replies to the dropped requests are no longer matched to the session.
  Reply(SentId(0), "error");
  // An error reply to a pending session-initiate would have made this FAILED with PEER_IS_OFFLINE.
  EXPECT_EQ(Session::CONNECTING, states_.back());
  EXPECT_EQ(OK, jingle->error());
}

// When the temporary TURN credentials are asked for again: a tenth of what is left before
// they end, at least a minute before, never sooner than half a minute from now.
TEST(JingleSessionManagerCredentialTest, RefreshDelayLeavesAMarginAndNeverHammers) {
  struct Case {
    int remaining_s;
    int delay_s;
  };
  for (const Case& c : {Case{86400, 77760}, Case{3600, 3240}, Case{600, 540}, Case{120, 60},
                        Case{90, 30}, Case{10, 30}, Case{-60, 30}}) {
    EXPECT_EQ(
        base::TimeDelta::FromSeconds(c.delay_s),
        JingleSessionManager::CredentialRefreshDelay(base::TimeDelta::FromSeconds(c.remaining_s)))
        << c.remaining_s;
  }
}

// A server that knows only the standard discovery (it refuses the relay-information query,
// carrying the query back as ejabberd does) hands out credentials that end: the manager
// takes them, is ready, and asks again before they end.
TEST(JingleSessionManagerCredentialTest, TemporaryCredentialsAreTakenAndAskedForAgainInTime) {
  base::MessageLoop loop;
  FakeSignalStrategy signal(kHostJid);
  std::vector<FakeStreamTransport*> transports;
  HostListener listener;
  JingleSessionManager manager(std::make_unique<FakeTransportFactory>(&transports));
  NetworkSettings settings;
  // Makes Init query for relay servers first, so readiness waits for an answer.
  settings.nat_traversal_mode = TransportConfig::NAT_TRAVERSAL_ENABLED;
  manager.Init(&signal, &listener, settings);
  ASSERT_EQ(1u, signal.sent().size());
  EXPECT_TRUE(signal.Deliver(
      "<iq xmlns='jabber:client' type='error' from='host@example.com' id='" +
      signal.sent()[0]->Attr(xmpp::kQnId) +
      "'><query xmlns='zadezi:jingleinfo'/><error type='cancel'><service-unavailable "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
  // The refusal triggers a second, different query instead of a failure, and the manager is still
  // not ready.
  ASSERT_EQ(2u, signal.sent().size());
  EXPECT_FALSE(listener.ready);

  // The expiry is an absolute wall-clock time, an hour ahead. Conversion to whole seconds drops
  // the fraction, so slightly less than 3600 s remain.
  GDateTime* end = g_date_time_new_from_unix_utc(base::Time::Now().ToTimeT() + 3600);
  gchar* expires = g_date_time_format_iso8601(end);
  const std::string answer =
      "<iq xmlns='jabber:client' type='result' from='example.com' id='" +
      signal.sent()[1]->Attr(xmpp::kQnId) +
      "'><services xmlns='urn:xmpp:extdisco:2'><service type='turn' host='192.0.2.3' "
      "port='3478' transport='udp' username='u1' password='p1' expires='" +
      expires + "'/></services></iq>";
  g_free(expires);
  g_date_time_unref(end);
  // Taken before delivery, so the measured delay also includes the time spent handling the answer.
  const base::TimeTicks answered = base::TimeTicks::Now();
  EXPECT_TRUE(signal.Deliver(answer));
  EXPECT_TRUE(listener.ready);
  EXPECT_EQ("192.0.2.3:3478", manager.transport_config().relay_server);
  EXPECT_EQ("u1", manager.transport_config().relay_username);
  EXPECT_EQ("p1", manager.transport_config().relay_password);
  const base::TimeDelta due = manager.credential_refresh_time() - answered;
  // With 3600 s left, a tenth is held back, so about 3240 s are expected. The lower bound allows
  // for the dropped fraction and a slow run, the upper one for handling time.
  EXPECT_GT(due, base::TimeDelta::FromSeconds(3230));
  EXPECT_LE(due, base::TimeDelta::FromSeconds(3241));
  manager.Close();
  // A null time shows that Close leaves no refresh scheduled.
  EXPECT_TRUE(manager.credential_refresh_time().is_null());
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
