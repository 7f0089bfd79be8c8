#include "duvazedi/host/zevodederi_host.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/capture/testing/fake_cursor_source.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/input/testing/fake_clipboard.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/wire/message_decoder.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/io_buffer.h"

namespace duvazedi {
namespace {

using protocol::FakeSession;
using protocol::Session;
using protocol::SessionManager;

const char kAlice[] = "alice@example.com/zevodederi";
const char kBob[] = "bob@example.com/zevodederi";

// Returning null is enough because the one test that installs this factory opens no session; it
// only checks that the object reaches the session manager.
class NullAuthenticatorFactory : public protocol::AuthenticatorFactory {
 public:
  std::unique_ptr<protocol::Authenticator> CreateAuthenticator(const std::string&,
                                                               const xmpp::XmlElement*) override {
    return nullptr;
  }
};

// Offers a session from |jid| that the host must refuse, for |reason|.
void ExpectRefused(HostHarness* harness, const std::string& jid, const std::string& reason) {
  SessionManager::IncomingSessionResponse response = SessionManager::ACCEPT;
  logging::ScopedLogCapture log;
  EXPECT_EQ(nullptr, harness->Offer(jid, &response));
  EXPECT_EQ(SessionManager::DECLINE, response);
  EXPECT_TRUE(log.Contains("Refusing the session from " + jid + ": " + reason)) << log.Text();
}

class ZevodederiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observer is attached before any test body runs, so even events from the very first host
    // call are recorded.
    observer_.events = &events_;
    host()->AddStatusObserver(&observer_);
  }

  ZevodederiHost* host() { return harness_.host(); }
  FakeSessionManager* manager() { return harness_.session_manager(); }

  // The closure writes to the same list as the observer, which lets a test see whether a
  // completion task ran before or after OnShutdown. It captures the fixture, so it must not
  // outlive it.
  base::Closure Record(const std::string& line) {
    return base::Closure([this, line] { events_.push_back(line); });
  }

  // Members are destroyed in reverse order, so the loop and the event list are still there while
  // the harness winds the host down and events are still being written.
  base::MessageLoop loop_;
  std::vector<std::string> events_;
  RecordingStatusObserver observer_;
  HostHarness harness_;  // last: it shuts the host down while the observer still exists
};

TEST_F(ZevodederiHostTest, StartMakesOneSessionManagerListeningOnTheSignalStrategy) {
  // Holds before Start already, because the host registers itself with the desktop environment in
  // its constructor.
  EXPECT_EQ(host(), harness_.desktop()->host());
  logging::ScopedLogCapture log;
  host()->Start();
  host()->Start();
  EXPECT_EQ(2, log.Count("Starting host"));
  EXPECT_EQ(1, harness_.session_managers_made());
  EXPECT_EQ(harness_.signal_strategy(), manager()->signal_strategy());
  EXPECT_EQ(host(), manager()->listener());
  EXPECT_EQ(2, manager()->settings().nat_traversal_mode);

  // Has to follow Start: the factory is handed on to the session manager, which does not exist
  // earlier.
  host()->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>());
  EXPECT_NE(nullptr, manager()->authenticator_factory());
}

TEST_F(ZevodederiHostTest, AcceptsACompatibleSessionWithTheChosenConfiguration) {
  host()->Start();
  logging::ScopedLogCapture log;
  FakeSession* session = harness_.Accept(kAlice);
  ASSERT_TRUE(session);
  // The codec is read back from the session, so this checks that the host stored its choice there
  // and did not merely accept.
  EXPECT_EQ(protocol::ChannelConfig::CODEC_VP8, session->config().video_config().codec);
  EXPECT_TRUE(log.Contains(std::string("Client connected: ") + kAlice));
  EXPECT_TRUE(events_.empty());  // accepted is not yet authenticated
}

TEST_F(ZevodederiHostTest, IncompatibleOfferIsAnsweredIncompatibleAndMakesNoClient) {
  host()->Start();
  auto* session = new FakeSession(kAlice);
  auto offer = protocol::CandidateSessionConfig::CreateDefault();
  // Replaces the whole video list with one entry and leaves the rest of the default offer alone,
  // so the video channel by itself rules out a match.
  offer->mutable_video_configs()->assign({protocol::ChannelConfig(
      protocol::ChannelConfig::TRANSPORT_DATAGRAM, 2, protocol::ChannelConfig::CODEC_VP8)});
  session->set_candidate_config(std::move(offer));
  logging::ScopedLogCapture log;
  EXPECT_EQ(SessionManager::INCOMPATIBLE, manager()->Offer(session));
  EXPECT_TRUE(log.Contains(std::string("Rejecting connection from ") + kAlice +
                           " because no compatible configuration has been found."));
  // No client to disconnect: the shutdown finishes at once.
  host()->Shutdown(Record("done"));
  EXPECT_EQ((std::vector<std::string>{"shutdown", "done"}), events_);
}

TEST_F(ZevodederiHostTest, SessionsBeforeStartAndAfterShutdownAreDeclined) {
  // Preset to the opposite answer, so the check passes only if the host really writes DECLINE; the
  // same is done again for the second session.
  SessionManager::IncomingSessionResponse response = SessionManager::ACCEPT;
  FakeSession before(kAlice);
  // The listener method is called directly because no session manager exists before Start to
  // deliver the offer, and none is left after Shutdown.
  host()->OnIncomingSession(&before, &response);
  EXPECT_EQ(SessionManager::DECLINE, response);

  host()->Start();
  host()->Shutdown(base::Closure());
  EXPECT_TRUE(harness_.session_manager_destroyed());
  response = SessionManager::ACCEPT;
  FakeSession after(kBob);
  host()->OnIncomingSession(&after, &response);
  EXPECT_EQ(SessionManager::DECLINE, response);
}

TEST_F(ZevodederiHostTest, AuthenticatedClientIsServedWithTheWholeScreenAndItsInput) {
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  EXPECT_EQ(std::vector<std::string>{std::string("authenticated ") + kAlice}, events_);
  // The number of captures depends on how far recording has got, so only a minimum is checked,
  // while the full-screen invalidation must happen exactly once for the one client.
  EXPECT_GE(harness_.capturer()->captures(), 1);
  EXPECT_EQ(1, harness_.capturer()->full_screen_invalidations());

  harness_.SendKey(kAlice, 65, true);
  harness_.SendMouse(kAlice, 1000, -1);  // clamped to the 64 x 48 screen
  // On a 64 x 48 screen the last column is 64 - 1 = 63, so x = 1000 becomes 63, and y = -1 becomes
  // 0.
  EXPECT_EQ((std::vector<std::string>{"key 65 down", "mouse 63,0"}), harness_.injector()->Take());
}

TEST_F(ZevodederiHostTest, RouteChangesReachTheObservers) {
  host()->Start();
  FakeSession* session = harness_.Accept(kAlice);
  protocol::TransportRoute route;
  route.type = protocol::TransportRoute::STUN;
  // The session is accepted but never authenticated, so route changes have to be passed on before
  // authentication too.
  session->ReportRouteChange("event", route);
  EXPECT_EQ(std::vector<std::string>{std::string("route ") + kAlice + " event stun"}, events_);
}

// One client at a time: the first of several accepted sessions to authenticate is served,
// and a later one that authenticates replaces it, after it has let go of its keys.
TEST_F(ZevodederiHostTest, ClientThatAuthenticatesDisconnectsTheOthers) {
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  harness_.SendKey(kAlice, 16, true);
  // Discards the recorded press of key 16, so that the later check sees only what replacing the
  // client causes.
  harness_.injector()->Take();

  FakeSession* bob = harness_.Accept(kBob);  // waits beside the served client
  // Still just Alice's authentication: accepting Bob neither notifies the observers nor disturbs
  // her.
  EXPECT_EQ(1u, events_.size());
  harness_.Authenticate(bob);
  EXPECT_EQ((std::vector<std::string>{std::string("authenticated ") + kAlice,
                                      std::string("disconnected ") + kAlice,
                                      std::string("authenticated ") + kBob}),
            events_);
  // Nobody sent this release. Key 16 was still down when Alice was dropped, and without it the key
  // would stay stuck on the host machine.
  EXPECT_EQ(std::vector<std::string>{"key 16 up"}, harness_.injector()->Take());
  // Bob is served: his input gets through and he got the whole screen too.
  harness_.SendKey(kBob, 66, true);
  EXPECT_EQ(std::vector<std::string>{"key 66 down"}, harness_.injector()->Take());
  // One invalidation for Alice and one for Bob, as a new client has no earlier picture to build
  // on.
  EXPECT_EQ(2, harness_.capturer()->full_screen_invalidations());
}

TEST_F(ZevodederiHostTest, RejectedClientIsDisconnectedAfterEveryObserverHeard) {
  RecordingStatusObserver second;
  second.events = &events_;
  host()->AddStatusObserver(&second);
  // Only the first observer rejects, yet the second must still hear the authentication before
  // either hears the disconnection. Both write to the same list, hence each line appears twice.
  observer_.on_authenticated = [this](const std::string&) { host()->RejectAuthenticatingClient(); };
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  const std::string authenticated = std::string("authenticated ") + kAlice;
  const std::string disconnected = std::string("disconnected ") + kAlice;
  EXPECT_EQ((std::vector<std::string>{authenticated, authenticated, disconnected, disconnected}),
            events_);
  // The second observer is a local that dies before the fixture's harness, so the host must forget
  // it here or the harness's later shutdown would call a dead object.
  host()->RemoveStatusObserver(&second);
}

TEST_F(ZevodederiHostTest, FailedAuthenticationIsDeniedThenDisconnected) {
  host()->Start();
  FakeSession* session = harness_.Accept(kAlice);
  // The error is set before the state changes, so it is already in place when the failure is
  // reported.
  session->set_error(protocol::AUTHENTICATION_FAILED);
  session->SetState(protocol::Session::FAILED);
  EXPECT_EQ((std::vector<std::string>{std::string("denied ") + kAlice,
                                      std::string("disconnected ") + kAlice}),
            events_);
}

// While Alice is served, sessions beside her end every way a session ends; only her own
// end stops the recorder (it watches the screen for changes while it records).
TEST_F(ZevodederiHostTest, OnlyTheServedClientsEndStopsTheRecorder) {
  harness_.capturer()->set_watches_changes(base::TimeDelta::FromSeconds(1));
  host()->Start();
  FakeSession* alice = harness_.Accept(kAlice);
  harness_.Authenticate(alice);
  ASSERT_TRUE(harness_.capturer()->has_change_callback());

  struct Case {
    const char* name;
    protocol::ErrorCode error;
    protocol::Session::State end;
  };
  for (const Case& c :
       {Case{"wrong guess", protocol::AUTHENTICATION_FAILED, Session::FAILED},
        Case{"closed", protocol::OK, Session::CLOSED},
        Case{"channel error", protocol::CHANNEL_CONNECTION_ERROR, Session::FAILED}}) {
    FakeSession* bob = harness_.Accept(kBob);
    bob->set_error(c.error);
    bob->SetState(c.end);
    loop_.RunUntilIdle();
    EXPECT_TRUE(harness_.capturer()->has_change_callback()) << c.name;
    EXPECT_EQ(std::string("disconnected ") + kBob, events_.back()) << c.name;
  }
  alice->Close();
  loop_.RunUntilIdle();
  EXPECT_FALSE(harness_.capturer()->has_change_callback());
  // Only a served client's failure is a lost connection; Alice closed hers.
  for (const std::string& event : events_) EXPECT_EQ(std::string::npos, event.find("lost"));
}

TEST_F(ZevodederiHostTest, TheServedClientsFailedConnectionIsToldAsLost) {
  host()->Start();
  FakeSession* alice = harness_.Accept(kAlice);
  harness_.Authenticate(alice);
  alice->set_error(protocol::CHANNEL_CONNECTION_ERROR);
  alice->SetState(Session::FAILED);
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{std::string("authenticated ") + kAlice,
                                      std::string("connection lost ") + kAlice,
                                      std::string("disconnected ") + kAlice}),
            events_);
}

// Chosen before the client came, and changed while it is served.
TEST_F(ZevodederiHostTest, WatchOnlyDropsTheClientsInputUntilItEnds) {
  host()->SetWatchOnly(true);
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  harness_.SendKey(kAlice, 65, true);
  harness_.SendMouse(kAlice, 10, 10);
  EXPECT_TRUE(harness_.injector()->Take().empty());
  host()->SetWatchOnly(false);
  harness_.SendMouse(kAlice, 11, 12);
  EXPECT_EQ((std::vector<std::string>{"mouse 11,12"}), harness_.injector()->Take());
}

// Five attempts at one code, whatever way they fail: sessions still authenticating may
// each test a guess, so new ones are refused (answered with a terminate) as soon as they
// and the failed ones would make more than five. A new code starts the count again.
TEST_F(ZevodederiHostTest, RefusesSessionsBeyondTheAttemptsTheCodeAllows) {
  host()->Start();
  host()->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>());
  for (protocol::ErrorCode error :
       {protocol::AUTHENTICATION_FAILED, protocol::OK, protocol::CHANNEL_CONNECTION_ERROR}) {
    FakeSession* guess = harness_.Accept(kBob);
    guess->set_error(error);
    guess->SetState(error == protocol::OK ? Session::CLOSED : Session::FAILED);
  }
  FakeSession* fourth = harness_.Accept(kBob);
  FakeSession* fifth = harness_.Accept(kBob);
  ExpectRefused(&harness_, kAlice, "attempts at the access code: 3 failed, 2 under way, 5 allowed");
  fourth->Close();
  ExpectRefused(&harness_, kAlice, "attempts at the access code: 4 failed, 1 under way, 5 allowed");
  logging::ScopedLogCapture log;
  fifth->Close();
  EXPECT_TRUE(log.Contains("Failed attempt 5 of 5 at the access code, from bob@example.com"));
  ExpectRefused(&harness_, kAlice, "attempts at the access code: 5 failed, 0 under way, 5 allowed");
  int denied = 0;
  for (const std::string& event : events_) denied += event == std::string("denied ") + kBob;
  EXPECT_EQ(5, denied);

  host()->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>());
  harness_.Authenticate(harness_.Accept(kAlice));
  EXPECT_EQ(std::string("authenticated ") + kAlice, events_.back());
}

// However many arrive at once, at most three sessions are kept that have not proved the
// code; a served client is not one of them. Those dropped at shutdown are not counted.
TEST_F(ZevodederiHostTest, AtMostThreeSessionsAuthenticateAtOnce) {
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  for (int i = 0; i < ZevodederiHost::kMaxAuthenticatingClients; ++i) harness_.Accept(kBob);
  ExpectRefused(&harness_, kBob, "3 sessions are authenticating already");
  SessionManager::IncomingSessionResponse response;
  logging::ScopedLogCapture log;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(nullptr, harness_.Offer(kBob, &response));
  EXPECT_LT(log.Count("Refusing the session"), 10);  // a flood does not flood the log
  events_.clear();
  host()->Shutdown(base::Closure());
  loop_.RunUntilIdle();
  for (const std::string& event : events_) EXPECT_NE(0u, event.find("denied")) << event;
  EXPECT_EQ("shutdown", events_.back());
}

TEST_F(ZevodederiHostTest, ShutdownBeforeStartPostsItsTaskAndTellsNoObserver) {
  host()->Shutdown(Record("first"));
  EXPECT_TRUE(events_.empty());  // posted, not run
  loop_.RunUntilIdle();
  // The list holds the task alone, without a "shutdown" line, since a host that never started has
  // nothing to announce.
  EXPECT_EQ(std::vector<std::string>{"first"}, events_);

  // Stopped for good: Start does nothing, a later Shutdown only posts its task.
  host()->Start();
  EXPECT_EQ(0, harness_.session_managers_made());
  host()->Shutdown(Record("second"));
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), events_);
}

// Clients go first (releasing what they hold), then the session manager; the observers and
// the completion tasks wait until the recorder has stopped on all of its threads.
TEST_F(ZevodederiHostTest, ShutdownWhileStreamingStopsInStages) {
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  harness_.SendKey(kAlice, 17, true);
  harness_.injector()->Take();
  events_.clear();

  host()->Shutdown(Record("first task"));
  // The loop has not turned yet, so the disconnection happens inside Shutdown itself, while
  // "shutdown" and the task are still waiting for the recorder.
  EXPECT_EQ(std::vector<std::string>{std::string("disconnected ") + kAlice}, events_);
  EXPECT_EQ(std::vector<std::string>{"key 17 up"}, harness_.injector()->Take());
  EXPECT_TRUE(harness_.session_manager_destroyed());

  host()->Shutdown(Record("second task"));  // while stopping: only queued
  EXPECT_EQ(1u, events_.size());
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{std::string("disconnected ") + kAlice, "shutdown",
                                      "first task", "second task"}),
            events_);

  // Once stopped, a shutdown only posts its task; nothing runs twice.
  host()->Shutdown(Record("third task"));
  loop_.RunUntilIdle();
  EXPECT_EQ("third task", events_.back());
  // Four earlier entries plus "third task" make five; a repeated notification or completion task
  // would raise the count.
  EXPECT_EQ(5u, events_.size());
}

TEST_F(ZevodederiHostTest, ShutdownWithoutAClientFinishesAtOnce) {
  host()->Start();
  harness_.Accept(kAlice);  // accepted, never authenticated: no recorder to wait for
  host()->Shutdown(Record("done"));
  // No turn of the loop comes before this check, so the whole shutdown must have completed inside
  // the call.
  EXPECT_EQ((std::vector<std::string>{std::string("disconnected ") + kAlice, "shutdown", "done"}),
            events_);
}

TEST_F(ZevodederiHostTest, ObserversAreToldInOrderAndMayRemoveThemselves) {
  RecordingStatusObserver second, third;
  second.events = third.events = &events_;
  // Removing itself in the middle of a notification must not make the host skip the observer that
  // follows.
  second.on_shutdown = [&] {
    host()->RemoveStatusObserver(&second);
    events_.push_back("second left");
  };
  host()->AddStatusObserver(&second);
  logging::ScopedLogCapture log;
  host()->AddStatusObserver(&second);
  // The message is tied to debug checks, but the event order below is expected in every build.
  if (DCHECK_IS_ON()) {
    EXPECT_TRUE(log.Contains("Observers can only be added once!"));
  }
  host()->AddStatusObserver(&third);
  host()->Start();
  host()->Shutdown(base::Closure());
  // In order: the fixture's observer, the second one, its own note on leaving, then the third. The
  // second is told once although it was added twice.
  EXPECT_EQ((std::vector<std::string>{"shutdown", "shutdown", "second left", "shutdown"}), events_);
  host()->RemoveStatusObserver(&third);
}

// The local input monitor and the UI thread call in from their own threads; the host
// does the work on its own.
TEST_F(ZevodederiHostTest, CallsFromOtherThreadsArePostedToTheNetworkThread) {
  host()->Start();
  harness_.Authenticate(harness_.Accept(kAlice));
  // Joining the thread guarantees that both calls have been posted before the loop is run to carry
  // them out.
  std::thread([this] {
    host()->PauseSession(true);
    host()->LocalMouseMoved(ScreenPoint{7, 7});
  }).join();
  loop_.RunUntilIdle();
  harness_.SendKey(kAlice, 65, true);
  // Called on the network thread, so it takes effect at once and the next key gets through without
  // turning the loop.
  host()->PauseSession(false);
  harness_.SendKey(kAlice, 66, true);
  harness_.SendMouse(kAlice, 1, 1);  // the local user moved the mouse just now
  // Key 65 was sent during the pause and is dropped, not replayed afterwards; the mouse move is
  // missing because local movement takes precedence.
  EXPECT_EQ(std::vector<std::string>{"key 66 down"}, harness_.injector()->Take());

  std::thread([this] { host()->Shutdown(Record("done")); }).join();
  // The other thread has finished, but its shutdown is only queued, so the last event is still the
  // authentication.
  EXPECT_EQ(std::string("authenticated ") + kAlice, events_.back());
  loop_.RunUntilIdle();
  EXPECT_EQ("done", events_.back());
}

}  // namespace
}  // namespace duvazedi

namespace duvazedi {
namespace {

// The control messages the client's end of a channel has to read now.
std::vector<protocol::ControlMessage> ReadControlMessages(net::InMemoryStreamSocket* socket) {
  protocol::MessageDecoder decoder;
  for (;;) {
    // The decoder keeps the buffer: a new one for each read.
    auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(1 << 20);
    const int got = socket->Read(buffer.get(), static_cast<int>(buffer->size()),
                                 net::CompletionCallback([](int) {}));
    if (got <= 0) break;
    decoder.AddData(buffer.get(), got);
  }
  std::vector<protocol::ControlMessage> messages;
  while (std::unique_ptr<CompoundBuffer> frame = decoder.GetNextMessage()) {
    protocol::ControlMessage message;
    std::string bytes(frame->total_bytes(), '\0');
    frame->CopyTo(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(message.ParseFromString(bytes));
    messages.push_back(message);
  }
  return messages;
}

// The host offers the pointer only when its desktop can show it, and sends it only to a
// client that asked for it; a client that asked for nothing gets the default pacing and no
// control messages at all, as before the extensions.
TEST(ZevodederiHostExtensionsTest, ThePointerGoesOnlyToAClientThatAskedForIt) {
  base::MessageLoop loop;
  {
    auto source = std::make_unique<FakeCursorSource>();
    FakeCursorSource* cursor = source.get();
    HostHarness harness(nullptr, std::move(source));
    harness.host()->Start();
    FakeSession* plain = harness.Accept(kAlice);
    EXPECT_TRUE(plain->config().extensions().empty());
    harness.Authenticate(plain);
    EXPECT_EQ(0, cursor->starts());
    EXPECT_TRUE(ReadControlMessages(harness.control_peer(kAlice)).empty());
  }

  HostHarness asking_harness(nullptr, std::make_unique<FakeCursorSource>());
  FakeCursorSource* asked =
      static_cast<FakeCursorSource*>(asking_harness.desktop()->cursor_source());
  asking_harness.host()->Start();
  auto offer = protocol::CandidateSessionConfig::CreateDefault();
  offer->mutable_extensions()->AddCursor();
  offer->mutable_extensions()->AddFrameRate(60);
  FakeSession* session = asking_harness.Accept(kBob, std::move(offer));
  EXPECT_TRUE(session->config().extensions().Has(protocol::SessionExtensions::kCursor));
  EXPECT_EQ(60, session->config().extensions().max_fps());
  asking_harness.Authenticate(session);
  ASSERT_EQ(1, asked->starts());
  ASSERT_TRUE(asked->delegate());
  asked->delegate()->OnCursorShape(MakeCursorImage(8, 8, 0x7f, 2, 3));
  asked->delegate()->OnCursorPosition({20, 30});
  loop.RunUntilIdle();
  const std::vector<protocol::ControlMessage> sent =
      ReadControlMessages(asking_harness.control_peer(kBob));
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(8, sent[0].cursor_shape().width());
  EXPECT_EQ(3, sent[0].cursor_shape().hotspot_y());
  EXPECT_EQ(20, sent[1].cursor_position().x());
  // The client goes: the pointer is no longer watched.
  asking_harness.host()->Shutdown(base::Closure([] {}));
  loop.RunUntilIdle();
  EXPECT_EQ(nullptr, asked->delegate());
}

// Without a cursor source the host does not offer the pointer, so the client keeps its own.
TEST(ZevodederiHostExtensionsTest, ADesktopWithoutAPointerDoesNotAcceptTheExtension) {
  base::MessageLoop loop;
  HostHarness harness;
  harness.host()->Start();
  auto offer = protocol::CandidateSessionConfig::CreateDefault();
  offer->mutable_extensions()->AddCursor();
  FakeSession* session = harness.Accept(kAlice, std::move(offer));
  EXPECT_FALSE(session->config().extensions().Has(protocol::SessionExtensions::kCursor));
}

// The clipboard is shared, both ways, only with a client that asked for it and only while
// the policy allows it; a client that asked to know hears whether it may only watch, and
// its clipboard is then dropped like its keys.
TEST(ZevodederiHostExtensionsTest, ClipboardAndWatchOnlyGoOnlyToAClientThatAskedForThem) {
  base::MessageLoop loop;
  auto owned_clipboard = std::make_unique<FakeClipboard>();
  FakeClipboard* clipboard = owned_clipboard.get();
  HostHarness harness(nullptr, nullptr, std::move(owned_clipboard));
  harness.host()->Start();
  FakeSession* plain = harness.Accept(kAlice);
  harness.Authenticate(plain);
  EXPECT_FALSE(clipboard->started());
  EXPECT_TRUE(ReadControlMessages(harness.control_peer(kAlice)).empty());
  plain->Close();
  loop.RunUntilIdle();

  auto offer = protocol::CandidateSessionConfig::CreateDefault();
  offer->mutable_extensions()->Add({protocol::SessionExtensions::kClipboard, {}});
  offer->mutable_extensions()->Add({protocol::SessionExtensions::kWatchOnly, {}});
  FakeSession* session = harness.Accept(kBob, std::move(offer));
  harness.Authenticate(session);
  ASSERT_TRUE(clipboard->started());
  clipboard->Copy("copied here");
  loop.RunUntilIdle();

  const auto paste_from_client = [&](const std::string& text) {
    protocol::ControlMessage message;
    message.mutable_clipboard_event()->set_mime_type("text/plain; charset=UTF-8");
    message.mutable_clipboard_event()->set_data(text);
    auto frame = protocol::SerializeAndFrameMessage(message);
    harness.control_peer(kBob)->Write(frame.get(), frame->size(),
                                      net::CompletionCallback([](int) {}));
    loop.RunUntilIdle();
  };
  paste_from_client("from the helper");
  harness.host()->SetWatchOnly(true);
  loop.RunUntilIdle();
  paste_from_client("while only watching");
  EXPECT_EQ(std::vector<std::string>{"from the helper"}, clipboard->set_texts());
  // Read once: a second read would leave a pending one behind that takes what comes next.
  const std::vector<protocol::ControlMessage> sent =
      ReadControlMessages(harness.control_peer(kBob));
  ASSERT_EQ(3u, sent.size());
  EXPECT_FALSE(sent[0].host_state().watch_only());  // told at the start
  EXPECT_EQ("copied here", sent[1].clipboard_event().data());
  EXPECT_TRUE(sent[2].host_state().watch_only());

  harness.host()->SetClipboardAllowed(false);
  loop.RunUntilIdle();
  EXPECT_FALSE(clipboard->started());
  harness.host()->SetClipboardAllowed(true);
  loop.RunUntilIdle();
  EXPECT_TRUE(clipboard->started());
  session->Close();
  loop.RunUntilIdle();
  EXPECT_FALSE(clipboard->started());
}

// The code lives as long as the directory said, by the network thread's clock.
TEST(ZevodederiHostCodeLifetimeTest, SessionsPastTheCodesLifetimeAreRefused) {
  base::TestTickClock clock;
  base::MessageLoop loop(base::MessageLoop::TYPE_DEFAULT, &clock);
  HostHarness harness;
  harness.host()->Start();
  harness.host()->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>(),
                                          base::TimeDelta::FromSeconds(60));
  clock.Advance(base::TimeDelta::FromSeconds(60));
  EXPECT_TRUE(harness.Accept(kAlice));
  clock.Advance(base::TimeDelta::FromMilliseconds(1));
  ExpectRefused(&harness, kBob, "the access code has expired");
  // A new code lives again.
  harness.host()->SetAuthenticatorFactory(std::make_unique<NullAuthenticatorFactory>(),
                                          base::TimeDelta::FromSeconds(60));
  EXPECT_TRUE(harness.Accept(kBob));
}

}  // namespace
}  // namespace duvazedi
