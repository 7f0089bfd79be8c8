// zevodederi-demo-host: shares this X display ($DISPLAY) with one helper.
//
//   zevodederi-demo-host --server HOST:PORT --jid USER@DOMAIN (--token TOKEN|- | --token-file FILE)
//                        [--ca-file FILE] [--token-service SERVICE] [--local-address ADDR]...
//                        [--nat-traversal on|off] [--once] [--draw-test-pattern]
//                        [--animate-ms MS] [--inject-mouse]
//
// Signs in, makes an access code (a support ID chosen here, as no directory bot takes part,
// followed by a five-digit secret) and prints it with the host's JID; then accepts one
// client session at a time, proven with SPAKE2 over the access code, and streams the
// screen to it in the codec the session settles on (VP8 with the demo client), through the
// host core (ZevodederiHost); with --inject-mouse the client's pointer motion moves this
// display's pointer. Each channel's route is printed ("route: video stun (...)").
// --nat-traversal off (standing in for the NAT traversal policy) offers the host's own
// addresses only.
//
// When the signalling connection drops, a session in progress goes on over its
// peer-to-peer channels, but the access code is void (nobody could reach the host with
// it); the host signs in again after 1, 2, 4 ... up to 30 s and then prints a new access
// code. A client that stops answering is dropped within about 11 s and the next one is
// served. Ends on SIGINT or SIGTERM, or with --once when the first client that connected
// leaves. Exit status: 0 clean end; 1 bad arguments or no display; 2 the first sign-in
// failed; 3 another failure while running.
#include <glib.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/timer.h"
#include "base/waitable_event.h"
#include "crypto/rsa_private_key.h"
#include "duvazedi/host/capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/event_executor.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_key_pair.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/signaling_reconnector.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "tools/demo/demo_args.h"
#include "tools/common/sign_in_failure.h"
#include "tools/demo/demo_util.h"
#include "tools/demo/mouse_injector.h"
#include "tests/support/test_pattern.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zevodederi-demo-host";
constexpr char kUsage[] =
    "usage: zevodederi-demo-host --server HOST:PORT --jid USER@DOMAIN --token-file FILE|-\n"
    "                            [--ca-file FILE] [--token-service SERVICE] [--local-address ADDR]...\n"
    "                            [--nat-traversal on|off] [--once] [--draw-test-pattern]\n"
    "                            [--animate-ms MS] [--inject-mouse]\n"
    "\n"
    "A host for the network tests: shares $DISPLAY with an access code of its own (no\n"
    "directory), printed with its JID. The product's host is the plug-in container\n"
    "(scripts/demo.sh). Exit status: 0 clean end; 1 bad arguments or no display; 2 the\n"
    "first sign-in failed; 3 another failure while running.\n";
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

// What the host injects: pointer motion moves this display's pointer when the demo was
// asked to (--inject-mouse); keys and the clipboard are left alone. Called by the host on
// the network thread; the pointer moves on the desktop thread.
class DemoInputInjector : public EventExecutor {
 public:
  // |mouse| (may be null) is used on the desktop thread and outlives this injector.
  DemoInputInjector(HostContext* context, MouseInjector* mouse)
      : context_(context), mouse_(mouse) {}

  // The mouse events since the last call.
  int TakeMouseEventCount() {
    int count = mouse_events_;
    mouse_events_ = 0;
    return count;
  }

  // protocol::InputStub:
  void InjectKeyEvent(const protocol::KeyEvent&) override {}
  void InjectMouseEvent(const protocol::MouseEvent& event) override {
    if (++mouse_events_ == 1) {
      Print(kProgram, "mouse input from the client, first at (" + std::to_string(event.x()) + ", " +
                          std::to_string(event.y()) + ")");
    }
    if (mouse_ && event.has_x() && event.has_y()) {
      MouseInjector* mouse = mouse_;
      const int x = event.x(), y = event.y();
      context_->desktop_message_loop()->PostTask("duvazedi::DemoInputInjector::InjectMouseEvent",
                                                 [mouse, x, y] { mouse->MoveTo(x, y); });
    }
  }
  // protocol::ClipboardStub:
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override {}

 private:
  HostContext* const context_;
  MouseInjector* const mouse_;
  int mouse_events_ = 0;
};

// Everything that runs on the network thread: sign-in and the host, which accepts the
// sessions, serves one client at a time with the encoder its session names and stops its
// screen recorder in order. Created, used and destroyed there.
class DemoHost : public SignalStrategy::Listener, public HostStatusObserver {
 public:
  // |desktop_environment| outlives this object; |injector| is the one it holds.
  DemoHost(const HostArgs& args, HostContext* context, DesktopEnvironment* desktop_environment,
           DemoInputInjector* injector)
      : args_(args),
        context_(context),
        desktop_environment_(desktop_environment),
        injector_(injector) {}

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
    reconnector_ = std::make_unique<SignalingReconnector>(strategy_.get());
    sign_in_timer_.Start(base::TimeDelta::FromSeconds(kSignInTimeoutSeconds), [this] {
      Print(kProgram, "sign-in failed: no answer from " + args_.sign_in.server_host + " within " +
                          std::to_string(kSignInTimeoutSeconds) + " s");
      RequestExit(2);
    });
    Print(kProgram, "signing in to " + args_.sign_in.server_host + ":" +
                        std::to_string(args_.sign_in.server_port) + " as " + args_.sign_in.jid);
    strategy_->Connect();
  }

  // Shuts the host down (clients, session manager, screen recorder, in that order), then
  // the signalling connection, then signals |done|.
  void Shutdown(std::shared_ptr<base::WaitableEvent> done) {
    shutting_down_ = true;
    sign_in_timer_.Stop();
    if (reconnector_) reconnector_->Cancel();
    base::Closure finish([this, done] {
      if (host_) host_->RemoveStatusObserver(this);
      host_ = nullptr;
      if (strategy_) {
        strategy_->RemoveListener(this);
        strategy_->Disconnect();
      }
      done->Signal();
    });
    if (host_) {
      host_->Shutdown(finish);
    } else {
      finish.Run();
    }
  }

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    if (shutting_down_) return;
    if (state == SignalStrategy::CONNECTED) {
      sign_in_timer_.Stop();
      reconnector_->Reset();
      if (!signed_in_) {
        signed_in_ = true;
        StartHost();
      } else {
        Print(kProgram, "signalling connection restored");
        IssueAccessCode();
      }
    } else if (state == SignalStrategy::DISCONNECTED) {
      if (!signed_in_) {
        sign_in_timer_.Stop();
        Print(kProgram, "sign-in failed: " + DescribeSignInFailure());
        RequestExit(2);
        return;
      }
      // Said once per outage, not once per failed attempt.
      const bool first_attempt = reconnector_->attempts() == 0;
      const base::TimeDelta delay = reconnector_->ScheduleReconnect();
      if (first_attempt) {
        Print(kProgram, "signalling connection lost; the access code is no longer valid" +
                            std::string(client_jid_.empty() ? ""
                                                            : "; the session with " +
                                                                  client_jid_ + " goes on"));
      }
      Print(kProgram, "signing in again in " + SecondsText(delay) + " s");
    }
  }

  // HostStatusObserver:
  void OnAccessDenied(const std::string& jid) override {
    Print(kProgram, "connection failed: Authentication failed (" + jid + ")");
  }
  void OnClientAuthenticated(const std::string& jid) override {
    LOG(INFO) << "Connection to " << jid << " opened";
    Print(kProgram, "connection opened: " + jid + " is viewing the screen");
    client_jid_ = jid;
    injector_->TakeMouseEventCount();
  }
  void OnClientDisconnected(const std::string& jid) override {
    if (jid != client_jid_ || shutting_down_) return;
    client_jid_.clear();
    LOG(INFO) << "Connection to " << jid << " closed";
    Print(kProgram, "connection closed (" + jid + ", " +
                        std::to_string(injector_->TakeMouseEventCount()) +
                        " mouse events received)");
    if (args_.once) RequestExit(0);
  }
  void OnClientRouteChange(const std::string& jid, const std::string& channel,
                           const protocol::TransportRoute& route) override {
    PrintRoute(kProgram, channel, route, &routes_);
  }
  void OnShutdown() override {}

 private:
  void StartHost() {
    if (!key_pair_.Generate()) {
      Print(kProgram, "cannot generate the host key");
      RequestExit(3);
      return;
    }
    protocol::NetworkSettings network_settings;
    network_settings.nat_traversal_mode = args_.sign_in.nat_traversal
                                              ? protocol::TransportConfig::NAT_TRAVERSAL_ENABLED
                                              : protocol::TransportConfig::NAT_TRAVERSAL_DISABLED;
    host_ = base::MakeRefCounted<ZevodederiHost>(context_, strategy_.get(), desktop_environment_,
                                                 network_settings);
    protocol::LibjingleTransportFactory::Options options;
    options.controlling = false;
    options.local_addresses = args_.sign_in.local_addresses;
    host_->set_session_manager_factory([options] {
      return std::unique_ptr<protocol::SessionManager>(
          std::make_unique<protocol::JingleSessionManager>(
              std::make_unique<protocol::LibjingleTransportFactory>(options)));
    });
    host_->AddStatusObserver(this);
    host_->Start();
    IssueAccessCode();
  }

  // A new access code, the only one that now opens a session.
  void IssueAccessCode() {
    const std::string access_code = RandomDigits(kSupportIdDigits) + RandomDigits(kSecretDigits);
    host_->SetAuthenticatorFactory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
        key_pair_.GenerateCertificate(), *key_pair_.private_key(), access_code));
    // The access code is shown to the user, whose job is to pass it on; it is never logged.
    Print("", "Host JID: " + strategy_->GetLocalJid());
    Print("", "Access code: " + access_code);
  }

  const HostArgs args_;
  HostContext* const context_;
  DesktopEnvironment* const desktop_environment_;
  DemoInputInjector* const injector_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<SignalingReconnector> reconnector_;
  std::map<std::string, std::string> routes_;  // channel -> route last printed
  HostKeyPair key_pair_;
  scoped_refptr<ZevodederiHost> host_;
  base::OneShotTimer sign_in_timer_;
  std::string client_jid_;  // the client being served, if any
  bool signed_in_ = false;
  bool shutting_down_ = false;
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
  // Standard output carries this program's own lines; libraries' messages (libnice's
  // debug output among them) go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  HostArgs args;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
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
                   pattern_timer->Start(base::TimeDelta::FromMilliseconds(args.animate_ms),
                                        base::Closure([&pattern] { pattern->Step(); }));
                 }));
    }

    auto injector = std::make_unique<DemoInputInjector>(&context, mouse.get());
    DemoInputInjector* raw_injector = injector.get();
    DesktopEnvironment desktop_environment(&context, std::move(capturer), std::move(injector));
    std::unique_ptr<DemoHost> host;
    RunAndWait(network.get(), base::Closure([&] {
                 host = std::make_unique<DemoHost>(args, &context, &desktop_environment,
                                                   raw_injector);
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
  mouse.reset();
  return status;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  return duvazedi::Main(argc, argv);
}
