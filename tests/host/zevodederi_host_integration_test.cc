// ZevodederiHost end to end: a real desktop environment on a private Xvfb, the host on
// its own threads, signed in to a real Prosody on loopback, and helpers' clients on the
// test's thread opening real sessions over libnice. The client proves the access code,
// the screen recorder starts, the client decodes the display from VP8, and its keys and
// pointer reach the X display through the real event executor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/run_on_and_wait.h"
#include "base/testing/scoped_log_capture.h"
#include "base/waitable_event.h"
#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/ui/testing/fake_local_input_monitor.h"
#include "duvazedi/host/ui/testing/fake_windows.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_pattern.h"
#include "tests/support/xvfb_process.h"
#include "tests/xmpp/xmpp_test_util.h"

namespace duvazedi {
namespace {

using protocol::test::HostCredentials;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const char kAccessCode[] = "123456789012";

// X key codes (evdev + 8) of the keys the client presses, and their USB usages.
constexpr int kXKeyA = 38;
constexpr int kXKeyLeftShift = 50;
constexpr uint32_t kUsbA = 0x070004;
constexpr uint32_t kUsbLeftShift = 0x0700E1;

// Runs |task| on |loop| and waits until it has run.
void RunOn(base::MessageLoopProxy* loop, const base::Closure& task) {
  ASSERT_TRUE(base::RunOnAndWait(loop, task));
}

// Runs the loop until |done| holds, for at most |timeout|: a run may end early (the
// clients' sign-ins quit the loop when their state changes), so it runs again.
bool WaitFor(const std::function<bool()>& done,
             base::TimeDelta timeout = base::TimeDelta::FromSeconds(20)) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!done() && base::TimeTicks::Now() < deadline) {
    base::RunLoopUntil(done, deadline - base::TimeTicks::Now());
  }
  return done();
}

// Keeps, on the network thread, what the host tells its observers; the test reads it from
// its own thread.
class LockedObserver : public HostStatusObserver {
 public:
  void OnAccessDenied(const std::string& jid) override { Add("denied " + jid); }
  void OnClientAuthenticated(const std::string& jid) override { Add("authenticated " + jid); }
  void OnClientDisconnected(const std::string& jid) override { Add("disconnected " + jid); }
  void OnClientRouteChange(const std::string&, const std::string&,
                           const protocol::TransportRoute&) override {}
  void OnShutdown() override { Add("shutdown"); }

  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Heard(const std::string& line) const {
    std::vector<std::string> all = events();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Watches the host's signalling connection from the network thread.
class StateWatcher : public SignalStrategy::Listener {
 public:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override { state_ = state; }
  SignalStrategy::State state() const { return state_; }

 private:
  std::atomic<SignalStrategy::State> state_{SignalStrategy::CONNECTING};
};

// A helper's client on the test's thread: signs in, opens a session to the host with the
// access code, decodes the VP8 stream and sends input.
class Client : public protocol::SessionManager::Listener,
               public protocol::ConnectionToHost::EventHandler {
 public:
  Client(const ProsodyServer& server, const std::string& user, const std::string& token)
      : sign_in_(server, user, token, "oauth2") {
    video_.set_keep_packets(false);
    video_.set_on_packet([this](const VideoPacket& packet) {
      std::string error;
      EXPECT_TRUE(decoder.DecodePacket(packet, &error)) << error;
    });
  }
  ~Client() override { Disconnect(); }

  bool SignIn() { return sign_in_.ConnectAndWait(); }
  bool signed_in() { return sign_in_.recorder().last() == SignalStrategy::CONNECTED; }
  std::string jid() { return sign_in_.strategy()->GetLocalJid(); }

  void Connect(const std::string& host_jid) {
    manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(
            protocol::LoopbackTransportOptions(true)));
    manager_->Init(sign_in_.strategy(), this, protocol::NetworkSettings());
    std::unique_ptr<protocol::Session> session = manager_->Connect(
        host_jid,
        protocol::NegotiatingAuthenticator::CreateForClient(
            "zevodederi", kAccessCode,
            {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
        protocol::CandidateSessionConfig::CreateDefault(),
        protocol::Session::StateChangeCallback([](protocol::Session::State) {}));
    connection_ = std::make_unique<protocol::ConnectionToHost>(std::move(session), this, &video_);
  }

  void Disconnect() {
    if (connection_) connection_->Disconnect();
    connection_.reset();
    if (manager_) manager_->Close();
    manager_.reset();
  }

  void PressKey(uint32_t usb_keycode, int keycode, bool pressed) {
    protocol::KeyEvent key;
    key.set_keycode(keycode);
    key.set_pressed(pressed);
    key.set_usb_keycode(usb_keycode);
    connection_->InjectKeyEvent(key);
  }
  void MoveMouse(int x, int y) {
    protocol::MouseEvent mouse;
    mouse.set_x(x);
    mouse.set_y(y);
    connection_->InjectMouseEvent(mouse);
  }

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override {}
  void OnIncomingSession(protocol::Session*,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    *response = protocol::SessionManager::DECLINE;
  }

  // protocol::ConnectionToHost::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToHost*) override { opened = true; }
  void OnConnectionClosed(protocol::ConnectionToHost*) override { ended = true; }
  void OnConnectionFailed(protocol::ConnectionToHost*, protocol::ErrorCode error) override {
    ended = true;
    failure = error;
  }

  bool opened = false;
  bool ended = false;
  protocol::ErrorCode failure = protocol::OK;
  DecoderVp8 decoder;

 private:
  protocol::RecordingVideoStub video_;
  duvazedi::SignIn sign_in_;
  std::unique_ptr<protocol::JingleSessionManager> manager_;
  std::unique_ptr<protocol::ConnectionToHost> connection_;
};

// The test's own view of the X display: where the pointer is, which keys are down.
class XDisplay {
 public:
  explicit XDisplay(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~XDisplay() { xcb_disconnect(connection_); }
  bool ok() const { return !xcb_connection_has_error(connection_); }

  std::pair<int, int> Pointer() {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root), nullptr);
    if (!reply) return {-1, -1};
    std::pair<int, int> at(reply->root_x, reply->root_y);
    free(reply);
    return at;
  }
  bool KeyDown(int keycode) {
    xcb_query_keymap_reply_t* reply =
        xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
    if (!reply) return false;
    const bool down = reply->keys[keycode / 8] & (1 << (keycode % 8));
    free(reply);
    return down;
  }

 private:
  xcb_connection_t* const connection_;
};

class ZevodederiHostIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"))
        << xvfb_.error();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    // Several threads here open X connections (the test, capture, input). Without
    // XAUTHORITY, libXau builds the file name in one static buffer shared by all of them;
    // Xvfb asks for no authorisation anyway.
    setenv("XAUTHORITY", "/nonexistent/.Xauthority", 1);
    std::string error;
    pattern_ = TestPattern::Create(xvfb_.display(), &error);
    ASSERT_TRUE(pattern_) << error;
    pattern_->DrawBars();

    ASSERT_TRUE(server_.Start(&error)) << error;
    for (const char* user : {"host", "helper", "second"}) {
      ASSERT_TRUE(server_.AddAccount(user, &error)) << error;
    }
    HostCredentials::Get();  // made here, not in the network thread's time

    // The test's thread is the UI thread.
    context_ = std::make_unique<HostContext>(nullptr, base::MessageLoopProxy::current());
    ASSERT_TRUE(context_->Start());
    network_ = context_->network_message_loop();

    RunOn(context_->main_message_loop()->message_loop_proxy().get(),
          [this] { desktop_ = DesktopEnvironment::Create(context_.get()); });
    ASSERT_TRUE(desktop_);

    StartHost();
  }

  void TearDown() override {
    helper_.reset();
    second_.reset();
    if (host_) {
      ShutdownHost();
      RunOn(network_, [this] {
        host_->RemoveStatusObserver(&observer_);
        host_ = nullptr;
        strategy_->RemoveListener(&watcher_);
        strategy_->Disconnect();
        strategy_.reset();
      });
      ui_->Teardown();
      ui_.reset();
    }
    if (context_) {
      // Made on the main host thread; it goes there too, once nothing uses it.
      RunOn(context_->main_message_loop()->message_loop_proxy().get(),
            [this] { desktop_.reset(); });
    }
    context_.reset();
  }

  std::string Token(const std::string& user) {
    std::string error;
    std::string token = server_.IssueToken(user + "@" + server_.domain(), 3600, &error);
    EXPECT_FALSE(token.empty()) << error;
    return token;
  }

  // On the network thread: sign the host in, then make the host, its It2Me interface, and
  // start listening with the access code.
  void StartHost() {
    const std::string token = Token("host");
    RunOn(network_, [this, token] {
      strategy_ = std::make_unique<XmppSignalStrategy>(context_->jingle_thread(),
                                                       "host@" + server_.domain(), token, "oauth2",
                                                       SettingsFor(server_), nullptr);
      strategy_->AddListener(&watcher_);
      strategy_->Connect();
    });
    ASSERT_TRUE(base::RunLoopUntil([this] {
      return watcher_.state() != SignalStrategy::CONNECTING;
    })) << server_.ReadLog();
    ASSERT_EQ(SignalStrategy::CONNECTED, watcher_.state()) << server_.ReadLog();

    RunOn(network_, [this] {
      host_jid_ = strategy_->GetLocalJid();
      protocol::NetworkSettings settings;
      host_ = base::MakeRefCounted<ZevodederiHost>(context_.get(), strategy_.get(), desktop_.get(),
                                                   settings);
      host_->set_session_manager_factory(ZevodederiHost::SessionManagerFactory([] {
        return std::unique_ptr<protocol::SessionManager>(
            std::make_unique<protocol::JingleSessionManager>(
                std::make_unique<protocol::LibjingleTransportFactory>(
                    protocol::LoopbackTransportOptions(false))));
      }));
      host_->AddStatusObserver(&observer_);
      ui_ = std::make_unique<It2MeHostUserInterface>(host_.get(), context_.get());
      ui_->Init(std::make_unique<FakeDisconnectWindow>(&ui_log_),
                std::make_unique<FakeContinueWindow>(&ui_log_),
                std::make_unique<FakeLocalInputMonitor>(&ui_log_));
      host_->Start();
      host_->SetAuthenticatorFactory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
          HostCredentials::Get().cert, *HostCredentials::Get().key, kAccessCode));
    });
  }

  // Shuts the host down from the UI thread and waits for the end.
  void ShutdownHost() {
    host_->Shutdown(base::Closure());
    ASSERT_TRUE(base::RunLoopUntil([this] { return observer_.Heard("shutdown"); }));
  }

  std::unique_ptr<Client> SignInClient(const std::string& user) {
    auto client = std::make_unique<Client>(server_, user, Token(user));
    EXPECT_TRUE(client->SignIn()) << server_.ReadLog();
    return client;
  }

  // |client| connects and authenticates, and the host starts streaming to it.
  void ConnectAndStream(Client* client) {
    client->Connect(host_jid_);
    ASSERT_TRUE(base::RunLoopUntil([&] { return client->opened || client->ended; }))
        << server_.ReadLog();
    ASSERT_TRUE(client->opened) << "failure " << client->failure;
    ASSERT_TRUE(base::RunLoopUntil([&] { return client->decoder.frames() > 0; }));
  }

  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  XvfbProcess xvfb_;
  std::unique_ptr<TestPattern> pattern_;
  ProsodyServer server_;
  std::unique_ptr<HostContext> context_;
  base::MessageLoopProxy* network_ = nullptr;
  std::unique_ptr<DesktopEnvironment> desktop_;

  // Network thread.
  StateWatcher watcher_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  scoped_refptr<ZevodederiHost> host_;
  std::string host_jid_;
  LockedObserver observer_;

  // UI (the test's) thread, made on the network thread.
  std::unique_ptr<It2MeHostUserInterface> ui_;
  std::vector<std::string> ui_log_;

  std::unique_ptr<Client> helper_;
  std::unique_ptr<Client> second_;
};

// One helper is served: it sees the colour bars, moves the pointer (clamped to the screen)
// and types. When a second helper authenticates, the episode ends for both, and the key
// the first one held is let go.
TEST_F(ZevodederiHostIntegrationTest, ClientIsServedAndASecondClientEndsTheEpisode) {
  helper_ = SignInClient("helper");
  ConnectAndStream(helper_.get());
  EXPECT_TRUE(observer_.Heard("authenticated " + helper_->jid()));
  EXPECT_TRUE(base::RunLoopUntil([this] { return ui_log_.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show helper@localhost"}),
            ui_log_);

  ASSERT_EQ(ScreenSize(kWidth, kHeight), helper_->decoder.size());
  for (int bar = 0; bar < 8; ++bar) {
    const uint32_t got = helper_->decoder.PixelAt((2 * bar + 1) * kWidth / 16, kHeight / 4);
    const uint32_t want = kTestPatternBars[bar];
    for (int shift : {16, 8, 0}) {
      EXPECT_NEAR(static_cast<int>((want >> shift) & 0xFF), static_cast<int>((got >> shift) & 0xFF),
                  40)
          << "bar " << bar << " shift " << shift;
    }
  }

  XDisplay x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  helper_->MoveMouse(5000, -10);
  EXPECT_TRUE(base::RunLoopUntil([&] { return x.Pointer() == std::make_pair(kWidth - 1, 0); }))
      << x.Pointer().first << "," << x.Pointer().second;
  helper_->MoveMouse(100, 200);
  EXPECT_TRUE(base::RunLoopUntil([&] { return x.Pointer() == std::make_pair(100, 200); }));

  helper_->PressKey(kUsbA, 0x41, true);
  EXPECT_TRUE(base::RunLoopUntil([&] { return x.KeyDown(kXKeyA); }));
  helper_->PressKey(kUsbA, 0x41, false);
  EXPECT_TRUE(base::RunLoopUntil([&] { return !x.KeyDown(kXKeyA); }));
  helper_->PressKey(kUsbLeftShift, 0x10, true);
  EXPECT_TRUE(base::RunLoopUntil([&] { return x.KeyDown(kXKeyLeftShift); }));

  second_ = SignInClient("second");
  second_->Connect(host_jid_);
  ASSERT_TRUE(base::RunLoopUntil([this] { return observer_.Heard("shutdown"); }))
      << server_.ReadLog();
  EXPECT_TRUE(observer_.Heard("authenticated " + second_->jid()));
  EXPECT_TRUE(observer_.Heard("disconnected " + second_->jid()));
  EXPECT_TRUE(observer_.Heard("disconnected " + helper_->jid()));
  EXPECT_TRUE(base::RunLoopUntil([this] { return helper_->ended && second_->ended; }));
  EXPECT_TRUE(base::RunLoopUntil([&] { return !x.KeyDown(kXKeyLeftShift); }));
  EXPECT_TRUE(base::RunLoopUntil([this] { return ui_log_.size() == 4; }));
  EXPECT_EQ("disconnect hide", ui_log_.back());
}

// The XMPP server goes away mid-visit, and then the helper ends the visit: its
// session-terminate cannot arrive, but its channels' close does, and the visit ends.
TEST_F(ZevodederiHostIntegrationTest, AHelperWhoLeavesDuringAnOutageEndsTheVisit) {
  helper_ = SignInClient("helper");
  ConnectAndStream(helper_.get());
  const std::string jid = helper_->jid();
  std::string error;
  ASSERT_TRUE(server_.Pause(&error)) << error;
  ASSERT_TRUE(WaitFor([this] {
    return watcher_.state() == SignalStrategy::DISCONNECTED && !helper_->signed_in();
  }));

  helper_->Disconnect();
  EXPECT_TRUE(WaitFor([&] { return observer_.Heard("disconnected " + jid); }));
  EXPECT_TRUE(WaitFor([this] { return ui_log_.size() == 4; }));
  EXPECT_EQ("disconnect hide", ui_log_.back());
}

// Shutdown while the screen streams: the client goes first, the recorder stops on the
// capture, network and encode threads in turn, and only then do the observers hear of it
// and the completion tasks run, each once.
TEST_F(ZevodederiHostIntegrationTest, ShutdownWhileStreamingStopsInStages) {
  helper_ = SignInClient("helper");
  ConnectAndStream(helper_.get());

  logging::SetVlogLevel(3);  // the loops name each task they run
  logging::ScopedLogCapture log;
  std::atomic<int> first_runs{0}, second_runs{0};
  host_->Shutdown(base::Closure([this, &first_runs] {
    observer_.Add("first task");
    ++first_runs;
  }));
  host_->Shutdown(base::Closure([this, &second_runs] {
    observer_.Add("second task");
    ++second_runs;
  }));
  ASSERT_TRUE(base::RunLoopUntil([&] { return second_runs > 0; }));
  logging::SetVlogLevel(0);
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(1, first_runs);
  EXPECT_EQ(1, second_runs);

  std::vector<std::string> events = observer_.events();
  const std::vector<std::string> tail(events.end() - 4, events.end());
  EXPECT_EQ((std::vector<std::string>{"disconnected " + helper_->jid(), "shutdown", "first task",
                                      "second task"}),
            tail);

  // The stages, in order, before the host finished.
  const std::string text = log.Text();
  size_t at = 0;
  for (const char* task : {"Running task duvazedi::ZevodederiHost::Shutdown",
                           "Running task duvazedi::ScreenRecorder::Stop",
                           "Running task duvazedi::ScreenRecorder::DoStopOnNetworkThread",
                           "Running task duvazedi::ScreenRecorder::DoStopOnEncodeThread",
                           "Running task duvazedi::ZevodederiHost::OnScreenRecorderStopped"}) {
    const size_t found = text.find(task, at);
    ASSERT_NE(std::string::npos, found) << task;
    at = found;
  }
  EXPECT_TRUE(base::RunLoopUntil([this] { return helper_->ended; }));
}

}  // namespace
}  // namespace duvazedi
