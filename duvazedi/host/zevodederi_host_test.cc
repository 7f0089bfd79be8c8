#include "duvazedi/host/zevodederi_host.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/testing/fake_capturer.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/testing/fake_session.h"

namespace duvazedi {
namespace {

using protocol::FakeSession;
using protocol::SessionManager;

const char kAlice[] = "alice@example.com/zevodederi";
const char kBob[] = "bob@example.com/zevodederi";

class NullAuthenticatorFactory : public protocol::AuthenticatorFactory {
 public:
  std::unique_ptr<protocol::Authenticator> CreateAuthenticator(const std::string&,
                                                               const xmpp::XmlElement*) override {
    return nullptr;
  }
};

// A host on the test's thread, with a session manager the test offers sessions through
// and a desktop that records the input it is given.
class ZevodederiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto capturer = std::make_unique<FakeCapturer>(ScreenSize(64, 48));
    capturer->set_dirty(false);  // empty frames: the pipeline runs without encoding pixels
    capturer_ = capturer.get();
    auto injector = std::make_unique<RecordingInjector>();
    injector_ = injector.get();
    desktop_ =
        std::make_unique<DesktopEnvironment>(&context_, std::move(capturer), std::move(injector));

    protocol::NetworkSettings settings;
    settings.nat_traversal_mode = 2;
    host_ = base::MakeRefCounted<ZevodederiHost>(&context_, &signal_, desktop_.get(), settings);
    host_->set_session_manager_factory(ZevodederiHost::SessionManagerFactory([this] {
      ++managers_made_;
      auto manager = std::make_unique<FakeSessionManager>(&manager_destroyed_);
      manager_ = manager.get();
      return std::unique_ptr<SessionManager>(std::move(manager));
    }));
    observer_.events = &events_;
    host_->AddStatusObserver(&observer_);
  }

  void TearDown() override {
    host_->Shutdown(base::Closure());
    loop_.RunUntilIdle();
    host_->RemoveStatusObserver(&observer_);
    host_ = nullptr;
    loop_.RunUntilIdle();
  }

  // Offers a session from |jid|; the accepted session, or null.
  FakeSession* Offer(const std::string& jid, SessionManager::IncomingSessionResponse* response) {
    auto* session = new FakeSession(jid);
    *response = manager_->Offer(session);
    return *response == SessionManager::ACCEPT ? session : nullptr;
  }
  FakeSession* Accept(const std::string& jid) {
    SessionManager::IncomingSessionResponse response;
    FakeSession* session = Offer(jid, &response);
    EXPECT_EQ(SessionManager::ACCEPT, response);
    return session;
  }

  // Authenticates |session| and connects its channels: the client is then served.
  // The host may drop the session inside; nothing of it is touched after.
  void Authenticate(FakeSession* session) {
    const std::string jid = session->jid();
    FakeSession::Peers peers = session->AuthenticateAndConnectChannels();
    peers_[jid] = std::move(peers);
    loop_.RunUntilIdle();
  }

  // Sends |key| or |mouse| on the client's event channel, as a client would.
  void SendKey(const std::string& jid, int keycode, bool pressed) {
    protocol::EventMessage message;
    message.set_sequence_number(++sequence_number_);
    message.mutable_key_event()->set_keycode(keycode);
    message.mutable_key_event()->set_pressed(pressed);
    protocol::WriteFramedMessage(peers_.at(jid).event.get(), message);
    loop_.RunUntilIdle();
  }
  void SendMouse(const std::string& jid, int x, int y) {
    protocol::EventMessage message;
    message.set_sequence_number(++sequence_number_);
    message.mutable_mouse_event()->set_x(x);
    message.mutable_mouse_event()->set_y(y);
    protocol::WriteFramedMessage(peers_.at(jid).event.get(), message);
    loop_.RunUntilIdle();
  }

  base::Closure Record(const std::string& line) {
    return base::Closure([this, line] { events_.push_back(line); });
  }

  base::MessageLoop loop_;
  SingleThreadHostContext context_;
  FakeSignalStrategy signal_{"host@example.com/zevodederi"};
  FakeCapturer* capturer_ = nullptr;
  RecordingInjector* injector_ = nullptr;
  std::unique_ptr<DesktopEnvironment> desktop_;
  scoped_refptr<ZevodederiHost> host_;
  FakeSessionManager* manager_ = nullptr;  // owned by the host
  int managers_made_ = 0;
  bool manager_destroyed_ = false;
  std::vector<std::string> events_;
  RecordingStatusObserver observer_;
  std::map<std::string, FakeSession::Peers> peers_;
  int64_t sequence_number_ = 0;
};

TEST_F(ZevodederiHostTest, StartMakesOneSessionManagerListeningOnTheSignalStrategy) {
  EXPECT_EQ(host_.get(), desktop_->host());
  logging::ScopedLogCapture log;
  host_->Start();
  host_->Start();
  EXPECT_EQ(2, log.Count("Starting host"));
  EXPECT_EQ(1, managers_made_);
  EXPECT_EQ(&signal_, manager_->signal_strategy());
  EXPECT_EQ(host_.get(), manager_->listener());
  EXPECT_EQ(2, manager_->settings().nat_traversal_mode);

  host_->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>());
  EXPECT_NE(nullptr, manager_->authenticator_factory());
}

TEST_F(ZevodederiHostTest, AcceptsACompatibleSessionWithTheChosenConfiguration) {
  host_->Start();
  logging::ScopedLogCapture log;
  FakeSession* session = Accept(kAlice);
  ASSERT_TRUE(session);
  EXPECT_EQ(protocol::ChannelConfig::CODEC_VP8, session->config().video_config().codec);
  EXPECT_TRUE(log.Contains(std::string("Client connected: ") + kAlice));
  EXPECT_TRUE(events_.empty());  // accepted is not yet authenticated
}

TEST_F(ZevodederiHostTest, IncompatibleOfferIsAnsweredIncompatibleAndMakesNoClient) {
  host_->Start();
  auto* session = new FakeSession(kAlice);
  auto offer = protocol::CandidateSessionConfig::CreateDefault();
  offer->mutable_video_configs()->assign({protocol::ChannelConfig(
      protocol::ChannelConfig::TRANSPORT_STREAM, 2, protocol::ChannelConfig::CODEC_ZIP)});
  session->set_candidate_config(std::move(offer));
  logging::ScopedLogCapture log;
  EXPECT_EQ(SessionManager::INCOMPATIBLE, manager_->Offer(session));
  EXPECT_TRUE(log.Contains(std::string("Rejecting connection from ") + kAlice +
                           " because no compatible configuration has been found."));
  // No client to disconnect: the shutdown finishes at once.
  host_->Shutdown(Record("done"));
  EXPECT_EQ((std::vector<std::string>{"shutdown", "done"}), events_);
}

TEST_F(ZevodederiHostTest, SessionsBeforeStartAndAfterShutdownAreDeclined) {
  SessionManager::IncomingSessionResponse response = SessionManager::ACCEPT;
  FakeSession before(kAlice);
  host_->OnIncomingSession(&before, &response);
  EXPECT_EQ(SessionManager::DECLINE, response);

  host_->Start();
  host_->Shutdown(base::Closure());
  EXPECT_TRUE(manager_destroyed_);
  response = SessionManager::ACCEPT;
  FakeSession after(kBob);
  host_->OnIncomingSession(&after, &response);
  EXPECT_EQ(SessionManager::DECLINE, response);
}

TEST_F(ZevodederiHostTest, AuthenticatedClientIsServedWithTheWholeScreenAndItsInput) {
  host_->Start();
  Authenticate(Accept(kAlice));
  EXPECT_EQ(std::vector<std::string>{std::string("authenticated ") + kAlice}, events_);
  EXPECT_GE(capturer_->captures(), 1);
  EXPECT_EQ(1, capturer_->full_screen_invalidations());

  SendKey(kAlice, 65, true);
  SendMouse(kAlice, 1000, -1);  // clamped to the 64 x 48 screen
  EXPECT_EQ((std::vector<std::string>{"key 65 down", "mouse 63,0"}), injector_->Take());
}

TEST_F(ZevodederiHostTest, RouteChangesReachTheObservers) {
  host_->Start();
  FakeSession* session = Accept(kAlice);
  protocol::TransportRoute route;
  route.type = protocol::TransportRoute::STUN;
  session->ReportRouteChange("event", route);
  EXPECT_EQ(std::vector<std::string>{std::string("route ") + kAlice + " event stun"}, events_);
}

// One client at a time: the first of several accepted sessions to authenticate is served,
// and a later one that authenticates replaces it, after it has let go of its keys.
TEST_F(ZevodederiHostTest, ClientThatAuthenticatesDisconnectsTheOthers) {
  host_->Start();
  Authenticate(Accept(kAlice));
  SendKey(kAlice, 16, true);
  injector_->Take();

  FakeSession* bob = Accept(kBob);  // waits beside the served client
  EXPECT_EQ(1u, events_.size());
  Authenticate(bob);
  EXPECT_EQ((std::vector<std::string>{std::string("authenticated ") + kAlice,
                                      std::string("disconnected ") + kAlice,
                                      std::string("authenticated ") + kBob}),
            events_);
  EXPECT_EQ(std::vector<std::string>{"key 16 up"}, injector_->Take());
  // Bob is served: his input gets through and he got the whole screen too.
  SendKey(kBob, 66, true);
  EXPECT_EQ(std::vector<std::string>{"key 66 down"}, injector_->Take());
  EXPECT_EQ(2, capturer_->full_screen_invalidations());
}

TEST_F(ZevodederiHostTest, RejectedClientIsDisconnectedAfterEveryObserverHeard) {
  RecordingStatusObserver second;
  second.events = &events_;
  host_->AddStatusObserver(&second);
  observer_.on_authenticated = [this](const std::string&) { host_->RejectAuthenticatingClient(); };
  host_->Start();
  Authenticate(Accept(kAlice));
  const std::string authenticated = std::string("authenticated ") + kAlice;
  const std::string disconnected = std::string("disconnected ") + kAlice;
  EXPECT_EQ((std::vector<std::string>{authenticated, authenticated, disconnected, disconnected}),
            events_);
  host_->RemoveStatusObserver(&second);
}

TEST_F(ZevodederiHostTest, FailedAuthenticationIsDeniedThenDisconnected) {
  host_->Start();
  FakeSession* session = Accept(kAlice);
  session->set_error(protocol::AUTHENTICATION_FAILED);
  session->SetState(protocol::Session::FAILED);
  EXPECT_EQ((std::vector<std::string>{std::string("denied ") + kAlice,
                                      std::string("disconnected ") + kAlice}),
            events_);
}

TEST_F(ZevodederiHostTest, ShutdownBeforeStartPostsItsTaskAndTellsNoObserver) {
  host_->Shutdown(Record("first"));
  EXPECT_TRUE(events_.empty());  // posted, not run
  loop_.RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"first"}, events_);

  // Stopped for good: Start does nothing, a later Shutdown only posts its task.
  host_->Start();
  EXPECT_EQ(0, managers_made_);
  host_->Shutdown(Record("second"));
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), events_);
}

// Clients go first (releasing what they hold), then the session manager; the observers and
// the completion tasks wait until the recorder has stopped on all of its threads.
TEST_F(ZevodederiHostTest, ShutdownWhileStreamingStopsInStages) {
  host_->Start();
  Authenticate(Accept(kAlice));
  SendKey(kAlice, 17, true);
  injector_->Take();
  events_.clear();

  host_->Shutdown(Record("first task"));
  EXPECT_EQ(std::vector<std::string>{std::string("disconnected ") + kAlice}, events_);
  EXPECT_EQ(std::vector<std::string>{"key 17 up"}, injector_->Take());
  EXPECT_TRUE(manager_destroyed_);

  host_->Shutdown(Record("second task"));  // while stopping: only queued
  EXPECT_EQ(1u, events_.size());
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{std::string("disconnected ") + kAlice, "shutdown",
                                      "first task", "second task"}),
            events_);

  // Once stopped, a shutdown only posts its task; nothing runs twice.
  host_->Shutdown(Record("third task"));
  loop_.RunUntilIdle();
  EXPECT_EQ("third task", events_.back());
  EXPECT_EQ(5u, events_.size());
}

TEST_F(ZevodederiHostTest, ShutdownWithoutAClientFinishesAtOnce) {
  host_->Start();
  Accept(kAlice);  // accepted, never authenticated: no recorder to wait for
  host_->Shutdown(Record("done"));
  EXPECT_EQ((std::vector<std::string>{std::string("disconnected ") + kAlice, "shutdown", "done"}),
            events_);
}

TEST_F(ZevodederiHostTest, ObserversAreToldInOrderAndMayRemoveThemselves) {
  RecordingStatusObserver second, third;
  second.events = third.events = &events_;
  second.on_shutdown = [&] {
    host_->RemoveStatusObserver(&second);
    events_.push_back("second left");
  };
  host_->AddStatusObserver(&second);
  logging::ScopedLogCapture log;
  host_->AddStatusObserver(&second);
  if (DCHECK_IS_ON()) {
    EXPECT_TRUE(log.Contains("Observers can only be added once!"));
  }
  host_->AddStatusObserver(&third);
  host_->Start();
  host_->Shutdown(base::Closure());
  EXPECT_EQ((std::vector<std::string>{"shutdown", "shutdown", "second left", "shutdown"}), events_);
  host_->RemoveStatusObserver(&third);
}

// The local input monitor and the UI thread call in from their own threads; the host
// does the work on its own.
TEST_F(ZevodederiHostTest, CallsFromOtherThreadsArePostedToTheNetworkThread) {
  host_->Start();
  Authenticate(Accept(kAlice));
  std::thread([this] {
    host_->PauseSession(true);
    host_->LocalMouseMoved(ScreenPoint{7, 7});
  }).join();
  loop_.RunUntilIdle();
  SendKey(kAlice, 65, true);
  host_->PauseSession(false);
  SendKey(kAlice, 66, true);
  SendMouse(kAlice, 1, 1);  // the local user moved the mouse just now
  EXPECT_EQ(std::vector<std::string>{"key 66 down"}, injector_->Take());

  std::thread([this] { host_->Shutdown(Record("done")); }).join();
  EXPECT_EQ(std::string("authenticated ") + kAlice, events_.back());
  loop_.RunUntilIdle();
  EXPECT_EQ("done", events_.back());
}

}  // namespace
}  // namespace duvazedi
