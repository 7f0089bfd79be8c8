// zv-test-host: a host for tests that run the helper's client against a host without the
// host page (the network lab, the client's liveness tests). It shares $DISPLAY through the
// host core as the product does: signs in, registers with the directory bot, makes the
// access code from the support ID it is given and prints it with the host's JID, accepts
// one session at a time (SPAKE2 over the code) and injects the helper's input through the
// platform's injector. What a test waits for comes out on standard output, one line each:
// routes per channel, sessions opened and closed, the first mouse event, signalling lost
// and restored (then the directory keeps the host's support ID, or a new code is made).
#include <glib.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/testing/run_on_and_wait.h"
#include "base/timer.h"
#include "base/waitable_event.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/registration/registration_keeper.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/signaling_reconnector.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "net/host_port.h"
#include "tests/support/test_pattern.h"
#include "tests/test_host/hostile_video.h"
#include "tools/common/sign_in_args.h"
#include "tools/common/sign_in_failure.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zv-test-host";
constexpr char kUsage[] =
    "usage: zv-test-host --server HOST:PORT --jid USER@DOMAIN --token-file FILE|-\n"
    "                    [--ca-file FILE] [--directory JID] [--local-address ADDR]...\n"
    "                    [--nat-traversal on|off] [--draw-test-pattern] [--animate-ms MS]\n"
    "                    [--hostile-video copies|vp8-header|unfinished]\n"
    "\n"
    "A host for tests: shares $DISPLAY through the host core, registered with the\n"
    "directory, and prints its JID and access code. Not a product: users share through\n"
    "the host page (scripts/demo.sh). --hostile-video sends what a hostile host would\n"
    "instead of the screen (see tests/test_host/hostile_video.h). Exit status: 0 ended by SIGINT "
    "or SIGTERM; 1 bad\n"
    "arguments or no display; 2 the first sign-in failed; 3 another failure.\n";
constexpr int kSignInTimeoutSeconds = 20;
constexpr int kSecretDigits = 5;
constexpr base::TimeDelta kRegistrationRetry = base::TimeDelta::FromSeconds(2);

struct TestHostArgs {
  SignInArgs sign_in;
  std::string directory_bot_jid;  // empty: the deployment's
  std::vector<std::string> local_addresses;
  bool nat_traversal = true;  // stands in for the NAT traversal policy
  bool draw_test_pattern = false;
  int animate_ms = 100;  // how often the pattern's square moves
  HostileVideo hostile_video = HostileVideo::kNone;
};

bool ParseArgs(const std::vector<std::string>& argv, TestHostArgs* args, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (flag == "--draw-test-pattern") {
      args->draw_test_pattern = true;
      continue;
    }
    switch (TakeSignInFlag(argv, &i, &args->sign_in, error)) {
      case SignInFlag::kTaken:
        continue;
      case SignInFlag::kBad:
        return false;
      case SignInFlag::kNotOurs:
        break;
    }
    const std::string& value = argv[i];
    if (flag == "--directory") {
      args->directory_bot_jid = value;
    } else if (flag == "--local-address") {
      args->local_addresses.push_back(value);
    } else if (flag == "--hostile-video" && ParseHostileVideo(value, &args->hostile_video)) {
    } else if (flag == "--nat-traversal" && (value == "on" || value == "off")) {
      args->nat_traversal = value == "on";
    } else if (flag == "--animate-ms" && !value.empty() && value.size() < 6 &&
               value.find_first_not_of("0123456789") == std::string::npos &&
               std::stoi(value) >= 10) {
      args->animate_ms = std::stoi(value);
    } else {
      *error = "bad argument " + flag + " " + value + " (see --help)";
      return false;
    }
  }
  return CheckSignInArgs(args->sign_in, error);
}

std::mutex g_print_lock;

// "zv-test-host: message" (or |message| alone), flushed, whole lines whatever the thread.
void Print(const std::string& message, bool prefixed = true) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  if (prefixed) std::cout << kProgram << ": ";
  std::cout << message << std::endl;
}

// The exit status the network thread decides on; the main thread reads it after a signal.
std::atomic<int> g_exit_status{0};

// Wakes the main thread's sigwait with |status| as the exit status.
void RequestExit(int status) {
  int expected = 0;
  g_exit_status.compare_exchange_strong(expected, status);
  kill(getpid(), SIGUSR1);
}

// The platform's injector, counting the mouse events for the test's lines on the way.
class CountingExecutor : public EventExecutor {
 public:
  explicit CountingExecutor(std::unique_ptr<EventExecutor> real) : real_(std::move(real)) {}

  // The mouse events since the last call.
  int TakeMouseEventCount() { return mouse_events_.exchange(0); }

  void InjectKeyEvent(const protocol::KeyEvent& event) override { real_->InjectKeyEvent(event); }
  void InjectMouseEvent(const protocol::MouseEvent& event) override {
    if (mouse_events_.fetch_add(1) == 0) {
      Print("mouse input from the client, first at (" + std::to_string(event.x()) + ", " +
            std::to_string(event.y()) + ")");
    }
    real_->InjectMouseEvent(event);
  }
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override {
    real_->InjectClipboardEvent(event);
  }

 private:
  const std::unique_ptr<EventExecutor> real_;
  std::atomic<int> mouse_events_{0};
};

// Sign-in, registration and the host core, on the network thread: created, used and
// destroyed there.
class TestHost : public SignalStrategy::Listener, public HostStatusObserver {
 public:
  TestHost(const TestHostArgs& args, HostContext* context, DesktopEnvironment* desktop,
           CountingExecutor* executor)
      : args_(args), context_(context), desktop_(desktop), executor_(executor) {}

  ~TestHost() override {
    keeper_.reset();
    if (strategy_) strategy_->RemoveListener(this);
  }

  void Start() {
    if (!key_pair_.Generate()) {
      Print("cannot generate the host key");
      RequestExit(3);
      return;
    }
    strategy_ = CreateSignalStrategy(args_.sign_in, context_->jingle_thread(), "");
    strategy_->AddListener(this);
    reconnector_ = std::make_unique<SignalingReconnector>(strategy_.get());
    protocol::NetworkSettings network_settings;
    network_settings.nat_traversal_mode = args_.nat_traversal
                                              ? protocol::TransportConfig::NAT_TRAVERSAL_ENABLED
                                              : protocol::TransportConfig::NAT_TRAVERSAL_DISABLED;
    host_ =
        base::MakeRefCounted<ZevodederiHost>(context_, strategy_.get(), desktop_, network_settings);
    protocol::LibjingleTransportFactory::Options options;
    options.controlling = false;
    options.local_addresses = args_.local_addresses;
    host_->set_session_manager_factory([options] {
      return std::unique_ptr<protocol::SessionManager>(
          std::make_unique<protocol::JingleSessionManager>(
              std::make_unique<protocol::LibjingleTransportFactory>(options)));
    });
    if (args_.hostile_video != HostileVideo::kNone) {
      const HostileVideo kind = args_.hostile_video;
      host_->set_encoder_factory(
          [kind](const protocol::SessionConfig&) { return CreateHostileEncoder(kind); });
    }
    host_->AddStatusObserver(this);
    host_->Start();
    sign_in_timer_.Start(base::TimeDelta::FromSeconds(kSignInTimeoutSeconds), [this] {
      Print("sign-in failed: no answer from " + args_.sign_in.server_host);
      RequestExit(2);
    });
    MakeKeeper();
    Print("signing in to " + args_.sign_in.server_host + ":" +
          std::to_string(args_.sign_in.server_port) + " as " + args_.sign_in.jid);
    strategy_->Connect();
  }

  // Shuts the host down in order (clients, session manager, screen recorder), then the
  // signalling connection, then signals |done|.
  void Shutdown(std::shared_ptr<base::WaitableEvent> done) {
    shutting_down_ = true;
    sign_in_timer_.Stop();
    retry_timer_.Stop();
    keeper_.reset();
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
      if (signed_in_) Print("signalling connection restored");
      signed_in_ = true;
      // A code lost while signalling was down: a new one now.
      if (!keeper_) MakeKeeper();
    } else if (state == SignalStrategy::DISCONNECTED) {
      if (!signed_in_) {
        sign_in_timer_.Stop();
        Print("sign-in failed: " + DescribeSignInFailure(strategy_->GetCloseReason()));
        RequestExit(2);
        return;
      }
      const std::string session =
          client_jid_.empty() ? "" : "; the session with " + client_jid_ + " goes on";
      // The keeper signs in again while it holds the code; without one, this host does.
      if (keeper_ && !keeper_->support_id().empty()) {
        Print("signalling connection lost; signing in again to keep the access code" + session);
        return;
      }
      retry_timer_.Stop();
      keeper_.reset();
      // Said once per outage, not once per failed attempt.
      const bool first_attempt = reconnector_->attempts() == 0;
      const base::TimeDelta delay = reconnector_->ScheduleReconnect();
      if (first_attempt) Print("signalling connection lost; there is no access code" + session);
      Print("signing in again in " + std::to_string(delay.InSeconds()) + " s");
    }
  }

  // HostStatusObserver:
  void OnAccessDenied(const std::string& jid) override {
    Print("connection failed: an attempt at the access code failed (" + jid + ")");
  }
  void OnClientAuthenticated(const std::string& jid) override {
    Print("connection opened: " + jid + " is viewing the screen");
    client_jid_ = jid;
    executor_->TakeMouseEventCount();
  }
  void OnClientDisconnected(const std::string& jid) override {
    if (jid != client_jid_ || shutting_down_) return;
    client_jid_.clear();
    Print("connection closed (" + jid + ", " + std::to_string(executor_->TakeMouseEventCount()) +
          " mouse events received)");
  }
  void OnClientRouteChange(const std::string& jid, const std::string& channel,
                           const protocol::TransportRoute& route) override {
    const std::string text =
        protocol::TransportRoute::GetTypeString(route.type) + " (local " +
        net::FormatHostPort(route.local_address.address, route.local_address.port) + ", remote " +
        net::FormatHostPort(route.remote_address.address, route.remote_address.port) + ")";
    std::string& last = routes_[channel];
    if (last == text) return;
    last = text;
    Print("route: " + channel + " " + text);
  }
  void OnShutdown() override {}

 private:
  // Asks the directory for a support ID and keeps it through signalling outages (the
  // host's RegistrationKeeper); the code made from it is the only one that then opens a
  // session. A directory that is not back yet is asked again.
  void MakeKeeper() {
    const std::string bot = args_.directory_bot_jid.empty()
                                ? SignalingSettings::Get().directory_bot_jid
                                : args_.directory_bot_jid;
    RegistrationKeeper::Callbacks callbacks;
    callbacks.registered = [this](const std::string& support_id, base::TimeDelta lifetime) {
      IssueAccessCode(support_id, lifetime);
    };
    callbacks.kept = [] { Print("the directory keeps the support ID"); };
    callbacks.lost = [this] {
      // Destroying the keeper from its own callback is allowed.
      keeper_.reset();
      if (strategy_->GetState() != SignalStrategy::CONNECTED) return;
      Print("the directory gave no support ID; asking again in " +
            std::to_string(kRegistrationRetry.InSeconds()) + " s");
      retry_timer_.Start(kRegistrationRetry, [this] { MakeKeeper(); });
    };
    keeper_ = std::make_unique<RegistrationKeeper>(
        strategy_.get(), &key_pair_,
        [bot](SignalStrategy* strategy, HostKeyPair* key,
              const RegisterSupportHostRequest::RegisterCallback& callback) {
          return std::make_unique<RegisterSupportHostRequest>(
              strategy, key, bot, RegisterSupportHostRequest::kDefaultTimeout, callback);
        },
        callbacks);
  }

  void IssueAccessCode(const std::string& support_id, base::TimeDelta lifetime) {
    std::string code = support_id;
    for (int i = 0; i < kSecretDigits; ++i) {
      code.push_back(static_cast<char>('0' + base::RandInt(0, 9)));
    }
    host_->SetAuthenticatorFactory(
        std::make_unique<protocol::It2MeHostAuthenticatorFactory>(key_pair_.GenerateCertificate(),
                                                                  *key_pair_.private_key(), code),
        lifetime);
    Print("Host JID: " + strategy_->GetLocalJid(), false);
    Print("Access code: " + code, false);
  }

  const TestHostArgs args_;
  HostContext* const context_;
  DesktopEnvironment* const desktop_;
  CountingExecutor* const executor_;
  HostKeyPair key_pair_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<SignalingReconnector> reconnector_;
  std::unique_ptr<RegistrationKeeper> keeper_;
  scoped_refptr<ZevodederiHost> host_;
  std::map<std::string, std::string> routes_;  // channel -> route last printed
  base::OneShotTimer sign_in_timer_;
  base::OneShotTimer retry_timer_;
  std::string client_jid_;  // the client being served, if any
  bool signed_in_ = false;
  bool shutting_down_ = false;
};

int Main(int argc, char** argv) {
  // Standard output carries this program's own lines; libraries' messages (libnice's
  // debug output among them) go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  TestHostArgs args;
  std::string error;
  if (!ParseArgs(arguments, &args, &error) || !ReadSignInToken(&args.sign_in, std::cin, &error)) {
    Print(error);
    return 1;
  }
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    Print("DISPLAY is not set: there is no screen to share");
    return 1;
  }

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
      Print(error);
      return 1;
    }
    pattern->DrawBars();
  }
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  if (!capturer) {
    Print(std::string("cannot capture the X display ") + display);
    return 1;
  }

  int status = 0;
  {
    HostContext context(nullptr, nullptr);
    if (!context.Start()) {
      Print("cannot start the host threads");
      return 3;
    }
    scoped_refptr<base::MessageLoopProxy> network = context.jingle_thread()->message_loop_proxy();
    scoped_refptr<base::MessageLoopProxy> desktop =
        context.desktop_message_loop()->message_loop_proxy();

    // The moving square lives on the desktop thread.
    std::unique_ptr<base::RepeatingTimer> pattern_timer;
    if (pattern) {
      base::RunOnAndWait(desktop.get(), base::Closure([&] {
                           pattern_timer = std::make_unique<base::RepeatingTimer>();
                           pattern_timer->Start(base::TimeDelta::FromMilliseconds(args.animate_ms),
                                                base::Closure([&pattern] { pattern->Step(); }));
                         }));
    }

    auto executor = std::make_unique<CountingExecutor>(
        EventExecutor::Create(context.desktop_message_loop(), capturer.get()));
    CountingExecutor* raw_executor = executor.get();
    DesktopEnvironment desktop_environment(&context, std::move(capturer), std::move(executor));
    std::unique_ptr<TestHost> host;
    base::RunOnAndWait(network.get(), base::Closure([&] {
                         host = std::make_unique<TestHost>(args, &context, &desktop_environment,
                                                           raw_executor);
                         host->Start();
                       }));

    int signal_number = 0;
    sigwait(&signals, &signal_number);
    status = g_exit_status.load();
    if (signal_number != SIGUSR1) Print("stopping");

    // Shared: a shutdown that overruns the wait may still signal it.
    auto stopped = std::make_shared<base::WaitableEvent>(true, false);
    TestHost* raw_host = host.get();
    network->PostTask("duvazedi::TestHost::Shutdown",
                      [raw_host, stopped] { raw_host->Shutdown(stopped); });
    if (!stopped->TimedWait(base::TimeDelta::FromSeconds(15))) {
      Print("the connection did not close in time");
      if (status == 0) status = 3;
    }
    base::RunOnAndWait(network.get(), base::Closure([&] { host.reset(); }));
    // Also lets the input already posted run before the executor goes.
    base::RunOnAndWait(desktop.get(), base::Closure([&] { pattern_timer.reset(); }));
  }
  return status;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  return duvazedi::Main(argc, argv);
}
