// zevodederi-demo-host: shares this X display ($DISPLAY) with one helper.
//
//   zevodederi-demo-host --server HOST:PORT --jid USER@DOMAIN (--token TOKEN|- | --token-file FILE)
//                        [--ca-file FILE] [--token-service SERVICE] [--local-address ADDR]...
//                        [--once] [--draw-test-pattern] [--inject-mouse]
//
// Signs in, makes an access code (a support ID chosen here, as no directory bot takes part,
// followed by a five-digit secret) and prints it with the host's JID; then accepts one
// client session at a time, proven with SPAKE2 over the access code, and streams the
// screen to it in VP8; with --inject-mouse the client's pointer motion moves this
// display's pointer. Ends on SIGINT or SIGTERM, or with --once when the first client
// that connected leaves. Exit status: 0 clean end; 1 bad arguments or no display; 2
// sign-in failed; 3 signalling lost or another failure while running.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/timer.h"
#include "base/waitable_event.h"
#include "crypto/rsa_private_key.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/host/capturer.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_key_pair.h"
#include "duvazedi/host/screen_recorder.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/session/session_config.h"
#include "tools/demo/demo_args.h"
#include "tools/common/sign_in_failure.h"
#include "tools/demo/demo_util.h"
#include "tools/demo/mouse_injector.h"
#include "tools/demo/test_pattern.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zevodederi-demo-host";
constexpr int kSignInTimeoutSeconds = 20;
constexpr int kSupportIdDigits = 7;
constexpr int kSecretDigits = 5;

// The exit status the network thread decides on; the main thread reads it after a signal.
std::atomic<int> g_exit_status{0};

// Wakes the main thread's sigwait with |status| as the exit status.
void RequestExit(int status) {
  int expected = 0;
  g_exit_status.compare_exchange_strong(expected, status);
  kill(getpid(), SIGUSR1);
}

std::string RandomDigits(int count) {
  std::string digits;
  for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + base::RandInt(0, 9)));
  return digits;
}

// Everything that runs on the network thread: sign-in, the session manager, the one
// client connection and its screen recorder. Created, used and destroyed there.
class DemoHost : public SignalStrategy::Listener,
                 public protocol::SessionManager::Listener,
                 public protocol::ConnectionToClient::EventHandler,
                 public protocol::InputStub,
                 public protocol::ClipboardStub,
                 public protocol::HostStub {
 public:
  // |mouse| (may be null) is used on the desktop thread and outlives this host.
  DemoHost(const HostArgs& args, HostContext* context, Capturer* capturer, MouseInjector* mouse)
      : args_(args), context_(context), capturer_(capturer), mouse_(mouse) {}

  ~DemoHost() override {
    if (strategy_) strategy_->RemoveListener(this);
  }

  void Start() {
    SignalingSettings settings = SignalingSettings::Get();
    settings.xmpp_host = args_.sign_in.server_host;
    settings.xmpp_port = args_.sign_in.server_port;
    settings.ca_file = args_.sign_in.ca_file;
    XmppSocketAdapter::Settings adapter_settings;
    adapter_settings.ca_file = args_.sign_in.ca_file;
    strategy_ = std::make_unique<XmppSignalStrategy>(
        context_->jingle_thread(), args_.sign_in.jid, args_.sign_in.token,
        args_.sign_in.token_service, settings,
        [adapter_settings](const xmpp::XmppClientSettings&) -> std::unique_ptr<xmpp::AsyncStream> {
          return std::make_unique<XmppSocketAdapter>(adapter_settings);
        });
    strategy_->AddListener(this);
    sign_in_timer_.Start(base::TimeDelta::FromSeconds(kSignInTimeoutSeconds), [this] {
      Print(kProgram, "sign-in failed: no answer from " + args_.sign_in.server_host + " within " +
                          std::to_string(kSignInTimeoutSeconds) + " s");
      RequestExit(2);
    });
    Print(kProgram, "signing in to " + args_.sign_in.server_host + ":" +
                        std::to_string(args_.sign_in.server_port) + " as " + args_.sign_in.jid);
    strategy_->Connect();
  }

  // Stops the recorder, closes the connection, the session manager and the signalling
  // connection, then signals |done|.
  void Shutdown(std::shared_ptr<base::WaitableEvent> done) {
    shutting_down_ = true;
    sign_in_timer_.Stop();
    StopRecorder(base::Closure([this, done] {
      if (connection_) connection_->Disconnect();
      connection_.reset();
      if (session_manager_) session_manager_->Close();
      session_manager_.reset();
      if (strategy_) {
        strategy_->RemoveListener(this);
        strategy_->Disconnect();
      }
      done->Signal();
    }));
  }

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    if (state == SignalStrategy::CONNECTED && !signed_in_) {
      signed_in_ = true;
      sign_in_timer_.Stop();
      StartSessionManager();
    } else if (state == SignalStrategy::DISCONNECTED && !shutting_down_) {
      sign_in_timer_.Stop();
      Print(kProgram,
            signed_in_ ? "signalling connection lost" : "sign-in failed: " + DescribeSignInFailure());
      RequestExit(signed_in_ ? 3 : 2);
    }
  }

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override {}
  void OnIncomingSession(protocol::Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    if (connection_ || shutting_down_) {
      Print(kProgram, "declined a session from " + session->jid() + ": a client is connected");
      *response = protocol::SessionManager::DECLINE;
      return;
    }
    protocol::SessionConfig config;
    if (!protocol::CandidateSessionConfig::CreateDefault()->Select(session->candidate_config(),
                                                                   &config) ||
        config.video_config().codec != protocol::ChannelConfig::CODEC_VP8) {
      Print(kProgram, "declined a session from " + session->jid() + ": incompatible");
      *response = protocol::SessionManager::INCOMPATIBLE;
      return;
    }
    session->set_config(config);
    client_jid_ = session->jid();
    connection_ = std::make_unique<protocol::ConnectionToClient>(session);
    connection_->SetEventHandler(this);
    connection_->set_input_stub(this);
    connection_->set_clipboard_stub(this);
    connection_->set_host_stub(this);
    Print(kProgram, "session request from " + client_jid_);
    *response = protocol::SessionManager::ACCEPT;
  }

  // protocol::ConnectionToClient::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToClient* connection) override {
    LOG(INFO) << "Connection to " << client_jid_ << " opened";
    Print(kProgram, "connection opened: " + client_jid_ + " is viewing the screen");
    opened_ = true;
    mouse_events_ = 0;
    recorder_ = base::MakeRefCounted<ScreenRecorder>(
        context_->main_message_loop(), context_->encode_message_loop(),
        context_->network_message_loop(), capturer_, std::make_unique<EncoderVp8>());
    recorder_->AddConnection(connection);
    recorder_->Start();
  }
  void OnConnectionClosed(protocol::ConnectionToClient*) override { ConnectionEnded("closed"); }
  void OnConnectionFailed(protocol::ConnectionToClient*, protocol::ErrorCode error) override {
    ConnectionEnded(std::string("failed: ") + ErrorCodeText(error));
  }
  void OnSequenceNumberUpdated(protocol::ConnectionToClient*, int64_t sequence_number) override {
    if (recorder_) recorder_->UpdateSequenceNumber(sequence_number);
  }
  void OnRouteChange(protocol::ConnectionToClient*, const std::string&,
                     const protocol::TransportRoute&) override {}

  // protocol::InputStub: keys are only counted; pointer motion moves the X pointer when
  // the host was asked to (--inject-mouse).
  void InjectKeyEvent(const protocol::KeyEvent&) override { ++key_events_; }
  void InjectMouseEvent(const protocol::MouseEvent& event) override {
    if (++mouse_events_ == 1) {
      Print(kProgram, "mouse input from the client, first at (" + std::to_string(event.x()) + ", " +
                          std::to_string(event.y()) + ")");
    }
    if (mouse_ && event.has_x() && event.has_y()) {
      MouseInjector* mouse = mouse_;
      const int x = event.x(), y = event.y();
      context_->desktop_message_loop()->PostTask("duvazedi::DemoHost::InjectMouseEvent",
                                                 [mouse, x, y] { mouse->MoveTo(x, y); });
    }
  }
  // protocol::ClipboardStub:
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override {}

 private:
  void StartSessionManager() {
    if (!key_pair_.Generate()) {
      Print(kProgram, "cannot generate the host key");
      RequestExit(3);
      return;
    }
    protocol::LibjingleTransportFactory::Options options;
    options.controlling = false;
    options.local_addresses = args_.sign_in.local_addresses;
    session_manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(options));
    session_manager_->Init(strategy_.get(), this, protocol::NetworkSettings());
    const std::string access_code = RandomDigits(kSupportIdDigits) + RandomDigits(kSecretDigits);
    session_manager_->set_authenticator_factory(
        std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
            key_pair_.GenerateCertificate(), *key_pair_.private_key(), access_code));
    // The access code is shown to the user, whose job is to pass it on; it is never logged.
    Print("", "Host JID: " + strategy_->GetLocalJid());
    Print("", "Access code: " + access_code);
  }

  void ConnectionEnded(const std::string& how) {
    if (shutting_down_ || ended_) return;
    ended_ = true;
    const bool was_open = opened_;
    LOG(INFO) << "Connection to " << client_jid_ << " " << how;
    Print(kProgram, "connection " + how + " (" + client_jid_ + ", " +
                        std::to_string(mouse_events_) + " mouse events received)");
    // The connection is deleted on a later turn: this runs inside its own callback.
    StopRecorder(base::Closure([this, was_open] {
      connection_.reset();
      opened_ = false;
      ended_ = false;
      if (was_open && args_.once) RequestExit(0);
    }));
  }

  // Runs |then| on the network thread once the recorder (if any) has stopped.
  void StopRecorder(const base::Closure& then) {
    scoped_refptr<base::MessageLoopProxy> network = context_->jingle_thread()->message_loop_proxy();
    if (!recorder_) {
      network->PostTask("duvazedi::DemoHost::StopRecorder", then);
      return;
    }
    if (connection_) recorder_->RemoveConnection(connection_.get());
    scoped_refptr<ScreenRecorder> recorder = recorder_;
    recorder_ = nullptr;
    recorder->Stop(base::Closure([network, then, recorder] {
      network->PostTask("duvazedi::DemoHost::StopRecorder", then);
    }));
  }

  const HostArgs args_;
  HostContext* const context_;
  Capturer* const capturer_;
  MouseInjector* const mouse_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<protocol::JingleSessionManager> session_manager_;
  HostKeyPair key_pair_;
  std::unique_ptr<protocol::ConnectionToClient> connection_;
  scoped_refptr<ScreenRecorder> recorder_;
  base::OneShotTimer sign_in_timer_;
  std::string client_jid_;
  bool signed_in_ = false;
  bool shutting_down_ = false;
  bool opened_ = false;
  bool ended_ = false;
  int mouse_events_ = 0;
  int key_events_ = 0;
};

// Runs |task| on |loop| and waits (bounded) for it.
bool RunAndWait(base::MessageLoopProxy* loop, const base::Closure& task) {
  auto done = std::make_shared<base::WaitableEvent>(true, false);
  if (!loop->PostTask("duvazedi::DemoHost::RunAndWait", [task, done] {
        task.Run();
        done->Signal();
      })) {
    return false;
  }
  return done->TimedWait(base::TimeDelta::FromSeconds(10));
}

int Main(int argc, char** argv) {
  HostArgs args;
  std::string error;
  if (!ParseHostArgs(std::vector<std::string>(argv + 1, argv + argc), &args, &error)) {
    Print(kProgram, error);
    return 1;
  }
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    Print(kProgram, "DISPLAY is not set: there is no screen to share");
    return 1;
  }
  WatchSignInFailures();

  // Every thread started from here on inherits the blocked signals; the main thread takes
  // them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<TestPattern> pattern;
  if (args.draw_test_pattern) {
    pattern = TestPattern::Create(display, &error);
    if (!pattern) {
      Print(kProgram, error);
      return 1;
    }
    pattern->DrawBars();
  }
  std::unique_ptr<MouseInjector> mouse;
  if (args.inject_mouse) {
    mouse = MouseInjector::Create(display, &error);
    if (!mouse) {
      Print(kProgram, error);
      return 1;
    }
  }
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  if (!capturer) {
    Print(kProgram, std::string("cannot capture the X display ") + display);
    return 1;
  }

  int status = 0;
  {
    HostContext context(nullptr, nullptr);
    if (!context.Start()) {
      Print(kProgram, "cannot start the host threads");
      return 3;
    }
    scoped_refptr<base::MessageLoopProxy> network = context.jingle_thread()->message_loop_proxy();
    scoped_refptr<base::MessageLoopProxy> desktop =
        context.desktop_message_loop()->message_loop_proxy();

    // The moving square lives on the desktop thread.
    std::unique_ptr<base::RepeatingTimer> pattern_timer;
    if (pattern) {
      RunAndWait(desktop.get(), base::Closure([&] {
                   pattern_timer = std::make_unique<base::RepeatingTimer>();
                   pattern_timer->Start(base::TimeDelta::FromMilliseconds(100),
                                        base::Closure([&pattern] { pattern->Step(); }));
                 }));
    }

    std::unique_ptr<DemoHost> host;
    RunAndWait(network.get(), base::Closure([&] {
                 host = std::make_unique<DemoHost>(args, &context, capturer.get(), mouse.get());
                 host->Start();
               }));

    int signal_number = 0;
    sigwait(&signals, &signal_number);
    status = g_exit_status.load();
    if (signal_number != SIGUSR1) Print(kProgram, "stopping");

    // Shared: a shutdown that overruns the wait may still signal it.
    auto stopped = std::make_shared<base::WaitableEvent>(true, false);
    DemoHost* raw_host = host.get();
    network->PostTask("duvazedi::DemoHost::Shutdown",
                      [raw_host, stopped] { raw_host->Shutdown(stopped); });
    if (!stopped->TimedWait(base::TimeDelta::FromSeconds(15))) {
      Print(kProgram, "the connection did not close in time");
      if (status == 0) status = 3;
    }
    RunAndWait(network.get(), base::Closure([&] { host.reset(); }));
    // Also lets the pointer moves already posted run before the injector goes.
    RunAndWait(desktop.get(), base::Closure([&] { pattern_timer.reset(); }));
  }
  capturer.reset();
  mouse.reset();
  return status;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  return duvazedi::Main(argc, argv);
}
