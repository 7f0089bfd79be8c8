// A host-side session manager and an initiating one, each signed in to a real Prosody (or
// ejabberd) on loopback as its own account, negotiate a session, prove the access code, bring up
// the "control", "event" and "video" channels over real libnice agents and carry messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "crypto/rsa_signature.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/auth/v1_client_authenticator.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/session/transport.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "tests/support/needs_root.h"
#include "tests/xmpp/xmpp_test_util.h"

namespace duvazedi {
namespace {

using protocol::ConnectionToClient;
using protocol::ConnectionToHost;
using protocol::ErrorCode;
using protocol::Session;
using protocol::test::HostCredentials;

// Both the host's authenticator factory and the clients that are meant to succeed use this code;
// the failure test passes another one of the same length.
const char kAccessCode[] = "123456789012";

// Makes one channel of the session fail: the host-side factory for the failure test.
class FailingTransportFactory : public protocol::TransportFactory {
 public:
  FailingTransportFactory(std::unique_ptr<protocol::TransportFactory> real, std::string failing)
      : real_(std::move(real)), failing_(std::move(failing)) {}
  // The channel's name is not known yet at this point, it comes with Initialize(). So every
  // transport is wrapped and gets the failing name to compare later, in Connect().
  std::unique_ptr<protocol::StreamTransport> CreateStreamTransport() override {
    return std::make_unique<FailingTransport>(real_->CreateStreamTransport(), failing_);
  }
  std::unique_ptr<protocol::DatagramTransport> CreateDatagramTransport() override {
    return nullptr;
  }

 private:
  // Stands between the session and the real transport: it is a transport to the session's handler
  // and the event handler of the real one. Events are passed on with |this| as the transport,
  // since the handler knows the wrapper and not the object inside it.
  class FailingTransport : public protocol::StreamTransport,
                           public protocol::Transport::EventHandler {
   public:
    FailingTransport(std::unique_ptr<protocol::StreamTransport> real, std::string failing)
        : real_(std::move(real)), failing_(std::move(failing)) {}
    ~FailingTransport() override {
      // Deleted here and not with the other members, so that a deletion event from the real
      // transport still finds this object whole. reset() clears the pointer before it deletes, so
      // the release() in OnTransportDeleted() then has nothing to give up and the object is
      // deleted once.
      real_.reset();
      // Null if Initialize() was never called, in which case nobody is waiting to hear of the
      // deletion.
      if (handler_) handler_->OnTransportDeleted(this);
    }
    void Initialize(const std::string& name, const protocol::TransportConfig& config,
                    protocol::Transport::EventHandler* handler,
                    std::unique_ptr<protocol::ChannelAuthenticator> authenticator) override {
      name_ = name;
      // Stored before the real transport is initialized, because from then on its events are
      // forwarded through |handler_| without a null check.
      handler_ = handler;
      real_->Initialize(name, config, this, std::move(authenticator));
    }
    void AddRemoteCandidate(const jingle_glue::Candidate& c) override {
      // |real_| is empty once the real transport has reported its own deletion; a candidate that
      // comes later is dropped.
      if (real_) real_->AddRemoteCandidate(c);
    }
    const std::string& name() const override { return name_; }
    bool is_connected() const override { return connected_; }
    void Connect(const ConnectedCallback& callback) override {
      // The real transport is never asked to connect here. A null socket is how the callback
      // learns of the failure, and it is posted so that the callback does not run inside the
      // caller's own call to Connect().
      if (name_ == failing_) {
        base::MessageLoop::current()->PostTask("FailingTransport", base::Closure([this, callback] {
                                                 connected_ = true;
                                                 callback.Run(nullptr);
                                               }));
        return;
      }
      real_->Connect(ConnectedCallback([this, callback](std::unique_ptr<net::StreamSocket> s) {
        // Set before the callback runs, as on the failing path, so that is_connected() already
        // returns true for code called from it.
        connected_ = true;
        callback.Run(std::move(s));
      }));
    }
    // Forward the real transport's events as our own.
    void OnTransportCandidate(Transport*, const jingle_glue::Candidate& c) override {
      handler_->OnTransportCandidate(this, c);
    }
    void OnTransportRouteChange(Transport*, const protocol::TransportRoute& r) override {
      handler_->OnTransportRouteChange(this, r);
    }
    // The real transport is already being destroyed when it reports this, so ownership is given up
    // with release(); reset() would delete it a second time.
    void OnTransportDeleted(Transport*) override { real_.release(); }

   private:
    std::unique_ptr<protocol::StreamTransport> real_;
    std::string failing_;
    std::string name_;
    protocol::Transport::EventHandler* handler_ = nullptr;
    bool connected_ = false;
  };

  std::unique_ptr<protocol::TransportFactory> real_;
  std::string failing_;
};

// The host's side: accepts every session it can configure and records what happens.
class Host : public protocol::SessionManager::Listener,
             public ConnectionToClient::EventHandler,
             public protocol::InputStub,
             public protocol::ClipboardStub,
             public protocol::HostStub {
 public:
  void OnSessionManagerReady() override { ready = true; }
  // Select() intersects the default configuration with what the peer offers. Without a common
  // choice the session is turned down and |connection| stays as it was; otherwise a new connection
  // replaces it, with this object as its event handler and as all of its stubs.
  void OnIncomingSession(Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    protocol::SessionConfig config;
    if (!protocol::CandidateSessionConfig::CreateDefault()->Select(session->candidate_config(),
                                                                   &config)) {
      *response = protocol::SessionManager::INCOMPATIBLE;
      return;
    }
    // The chosen configuration has to be on the session before the response accepts it.
    session->set_config(config);
    connection = std::make_unique<ConnectionToClient>(session);
    connection->SetEventHandler(this);
    connection->set_input_stub(this);
    connection->set_clipboard_stub(this);
    connection->set_host_stub(this);
    *response = protocol::SessionManager::ACCEPT;
  }
  void OnConnectionOpened(ConnectionToClient*) override {
    events.push_back("opened");
    Wake();
  }
  void OnConnectionClosed(ConnectionToClient*) override {
    events.push_back("closed");
    Wake();
  }
  void OnConnectionFailed(ConnectionToClient*, ErrorCode error) override {
    // The error is kept as its number, so AUTHENTICATION_FAILED, which is 4, is recorded as
    // "failed 4".
    events.push_back("failed " + std::to_string(error));
    Wake();
  }
  void OnSequenceNumberUpdated(ConnectionToClient*, int64_t) override {}
  // Does not wake the loop: the tests wait for connection events and messages, and look at the
  // routes only afterwards.
  void OnRouteChange(ConnectionToClient*, const std::string& channel,
                     const protocol::TransportRoute& route) override {
    routes.push_back(channel + ":" + protocol::TransportRoute::GetTypeString(route.type));
  }
  void InjectKeyEvent(const protocol::KeyEvent& event) override {
    keys.push_back(event.keycode());
    Wake();
  }
  void InjectMouseEvent(const protocol::MouseEvent&) override {}
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override {}
  // Ends the current run of the loop, so that a waiting test can look at its condition again at
  // once. Static because Client uses it too; it must be called on a thread that has a message
  // loop.
  static void Wake() { base::MessageLoop::current()->Quit(); }

  bool ready = false;
  std::unique_ptr<ConnectionToClient> connection;
  std::vector<std::string> events;
  std::vector<std::string> routes;
  std::vector<int> keys;
};

class Client : public protocol::SessionManager::Listener, public ConnectionToHost::EventHandler {
 public:
  Client() {
    video.set_on_packet([](const VideoPacket&) { Host::Wake(); });
  }

  void OnSessionManagerReady() override {}
  void OnIncomingSession(Session*, protocol::SessionManager::IncomingSessionResponse*) override {}
  void OnConnectionOpened(ConnectionToHost*) override {
    events.push_back("opened");
    Host::Wake();
  }
  void OnConnectionClosed(ConnectionToHost*) override {
    events.push_back("closed");
    Host::Wake();
  }
  void OnConnectionFailed(ConnectionToHost*, ErrorCode error) override {
    events.push_back("failed " + std::to_string(error));
    Host::Wake();
  }

  std::unique_ptr<ConnectionToHost> connection;
  std::vector<std::string> events;
  protocol::RecordingVideoStub video;
};

class SessionIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ServerKind() == XmppServer::Kind::kEjabberd) ZV_SKIP_UNLESS_ROOT("ejabberd");
    std::string error;
    server_ = XmppServer::Create(ServerKind(), XmppServer::Options());
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_TRUE(server_->AddAccount("host", &error)) << error;
    ASSERT_TRUE(server_->AddAccount("helper", &error)) << error;
    host_signal_ = std::make_unique<SignIn>(*server_, "host", Token("host"), "oauth2");
    client_signal_ = std::make_unique<SignIn>(*server_, "helper", Token("helper"), "oauth2");
    ASSERT_TRUE(host_signal_->ConnectAndWait()) << server_->ReadLog();
    ASSERT_TRUE(client_signal_->ConnectAndWait()) << server_->ReadLog();
  }

  void TearDown() override {
    // The order goes from user to used: connections hold sessions made by the managers, and the
    // managers hold the signal strategies they got in Init(). Closing the managers while both
    // sign-ins still exist keeps those pointers valid.
    client_.connection.reset();
    host_.connection.reset();
    if (client_manager_) client_manager_->Close();
    if (host_manager_) host_manager_->Close();
    client_manager_.reset();
    host_manager_.reset();
    client_signal_.reset();
    host_signal_.reset();
  }

  std::string Token(const std::string& user) {
    std::string error;
    std::string token = server_->IssueToken(user + "@" + server_->domain(), 3600, &error);
    // EXPECT and not ASSERT, since gtest's fatal assertions can only be used in functions that
    // return void. With an empty token the sign-in that follows is still attempted.
    EXPECT_FALSE(token.empty()) << error;
    return token;
  }

  // Without a |factory| the host gets real loopback transports; the channel failure test passes
  // its wrapper instead.
  void StartHost(std::unique_ptr<protocol::TransportFactory> factory = nullptr) {
    if (!factory) {
      factory = std::make_unique<protocol::LibjingleTransportFactory>(
          protocol::LoopbackTransportOptions(false));
    }
    host_manager_ = std::make_unique<protocol::JingleSessionManager>(std::move(factory));
    host_manager_->Init(host_signal_->strategy(), &host_, protocol::NetworkSettings());
    host_manager_->set_authenticator_factory(
        std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
            HostCredentials::Get().cert, *HostCredentials::Get().key, kAccessCode));
    // The loop has not run since Init(), so the manager must have reported itself ready from
    // within that call, the account being signed in already.
    ASSERT_TRUE(host_.ready);
  }

  void StartClient(std::unique_ptr<protocol::Authenticator> authenticator,
                   const std::string& host_jid) {
    client_manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(
            protocol::LoopbackTransportOptions(true)));
    client_manager_->Init(client_signal_->strategy(), &client_, protocol::NetworkSettings());
    std::unique_ptr<Session> session = client_manager_->Connect(
        host_jid, std::move(authenticator), protocol::CandidateSessionConfig::CreateDefault(),
        Session::StateChangeCallback([](Session::State) {}));
    client_.connection =
        std::make_unique<ConnectionToHost>(std::move(session), &client_, &client_.video);
  }

  std::unique_ptr<protocol::Authenticator> V2Client(const std::string& code) {
    // Offers a single method, so a session can open only if the host agrees to that one.
    return protocol::NegotiatingAuthenticator::CreateForClient(
        "tag", code,
        {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)});
  }

  std::string HostJid() { return host_signal_->strategy()->GetLocalJid(); }

  void ExpectChannelsCarryMessages() {
    ASSERT_TRUE(RunUntil([&] { return !host_.events.empty() && !client_.events.empty(); }, 20000))
        << server_->ReadLog();
    EXPECT_EQ(std::vector<std::string>{"opened"}, host_.events);
    EXPECT_EQ(std::vector<std::string>{"opened"}, client_.events);

    protocol::KeyEvent key;
    key.set_keycode(42);
    key.set_pressed(true);
    client_.connection->InjectKeyEvent(key);
    ASSERT_TRUE(RunUntil([&] { return !host_.keys.empty(); }));
    EXPECT_EQ(std::vector<int>{42}, host_.keys);

    VideoPacket packet;
    packet.set_data(std::string(100000, 'v'));
    bool done = false;
    host_.connection->video_stub()->ProcessVideoPacket(&packet,
                                                       base::Closure([&] { done = true; }));
    ASSERT_TRUE(RunUntil([&] { return client_.video.packet_count() > 0; }));
    EXPECT_EQ(packet.data(), client_.video.packets()[0].data());
    EXPECT_TRUE(RunUntil([&] { return done; }));
    EXPECT_FALSE(host_.routes.empty());
  }

  virtual XmppServer::Kind ServerKind() const { return XmppServer::Kind::kProsody; }

  // Declared first and so destroyed last, after everything that may post to it or be driven by it.
  // The GLib type is needed because libnice agents work on a GLib main context.
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  std::unique_ptr<XmppServer> server_;
  std::unique_ptr<SignIn> host_signal_, client_signal_;
  // Declared before the managers, which keep pointers to these listeners and so must be destroyed
  // first.
  Host host_;
  Client client_;
  std::unique_ptr<protocol::JingleSessionManager> host_manager_, client_manager_;
};

// On each server a deployer may run.
class SessionOnEachServerTest : public SessionIntegrationTest,
                                public testing::WithParamInterface<XmppServer::Kind> {
 protected:
  // Replaces the base fixture's fixed choice with the test parameter. Tests written with TEST_F on
  // the base fixture keep running on Prosody only.
  XmppServer::Kind ServerKind() const override { return GetParam(); }
};

TEST_P(SessionOnEachServerTest, Spake2SessionOpensAllChannels) {
  StartHost();
  StartClient(V2Client(kAccessCode), HostJid());
  ExpectChannelsCarryMessages();
}

// The last argument names each instance after its server instead of by index; gtest accepts only
// letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Servers, SessionOnEachServerTest,
                         testing::Values(XmppServer::Kind::kProsody, XmppServer::Kind::kEjabberd),
                         [](const auto& info) { return XmppServer::KindName(info.param); });

TEST_F(SessionIntegrationTest, Version1SessionOpensAllChannels) {
  StartHost();
  // This authenticator is built from the client's own JID as well as the code. The host is set up
  // exactly as for the SPAKE2 test, so one authenticator factory has to serve both versions.
  StartClient(std::make_unique<protocol::V1ClientAuthenticator>(
                  client_signal_->strategy()->GetLocalJid(), kAccessCode),
              HostJid());
  ExpectChannelsCarryMessages();
}

TEST_F(SessionIntegrationTest, WrongAccessCodeFailsAuthentication) {
  StartHost();
  StartClient(V2Client("999999999999"), HostJid());
  // Both sides must reach a result of their own: the comparisons then require exactly one event
  // each, with no "opened" before the failure.
  ASSERT_TRUE(RunUntil([&] { return !client_.events.empty() && !host_.events.empty(); }, 20000));
  EXPECT_EQ(std::vector<std::string>{"failed 4"}, client_.events);  // AUTHENTICATION_FAILED
  EXPECT_EQ(std::vector<std::string>{"failed 4"}, host_.events);
  EXPECT_EQ(protocol::AUTHENTICATION_FAILED, client_.connection->session()->error());
}

TEST_F(SessionIntegrationTest, SilentPeerEndsWithSignalingTimeout) {
  // The "host" is signed in but nothing answers its stanzas.
  host_signal_->recorder().handles = [](const xmpp::XmlElement*) { return true; };
  StartClient(V2Client(kAccessCode), HostJid());
  // The limit has to exceed the session's own signalling timeout, otherwise the wait gives up
  // before the event can arrive.
  ASSERT_TRUE(RunUntil([&] { return !client_.events.empty(); }, 15000));
  EXPECT_EQ(std::vector<std::string>{"failed 7"}, client_.events);  // SIGNALING_TIMEOUT
}

TEST_F(SessionIntegrationTest, ChannelThatCannotConnectReportsOneFailure) {
  // Only "event" is made to fail; "control" and "video" use real loopback transports and may still
  // connect after the failure is reported.
  StartHost(std::make_unique<FailingTransportFactory>(
      std::make_unique<protocol::LibjingleTransportFactory>(
          protocol::LoopbackTransportOptions(false)),
      "event"));
  StartClient(V2Client(kAccessCode), HostJid());
  ASSERT_TRUE(RunUntil([&] { return !host_.events.empty(); }, 20000));
  // Let the other channels finish or fail; the handler must still have heard only once.
  RunUntil([] { return false; }, 1000);
  // Comparing the whole list rejects a second failure as well as an "opened" or "closed" beside
  // the first one.
  EXPECT_EQ(std::vector<std::string>{"failed 0"}, host_.events);
}

}  // namespace
}  // namespace duvazedi
