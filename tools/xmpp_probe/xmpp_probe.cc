// zevodederi-xmpp-probe: signs in to an XMPP server the way the host does, asks for the
// relay information, prints what it learns and disconnects. See kProbeUsage for the
// command line and exit status; every failure is one line on stderr.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/timer.h"
#include "duvazedi/jingle_glue/relay_discovery.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "tools/common/program_log.h"
#include "tools/common/sign_in_args.h"
#include "tools/common/sign_in_failure.h"
#include "tools/xmpp_probe/probe_args.h"

namespace {

using duvazedi::SignalStrategy;

constexpr char kProgram[] = "zevodederi-xmpp-probe";

// Hands the status back so that a caller can report and set its exit status in one expression.
int Fail(int status, const std::string& message) {
  std::cerr << kProgram << ": " << message << std::endl;
  return status;
}

const char* StateName(SignalStrategy::State state) {
  switch (state) {
    case SignalStrategy::CONNECTING:
      return "CONNECTING";
    case SignalStrategy::CONNECTED:
      return "CONNECTED";
    case SignalStrategy::DISCONNECTED:
      return "DISCONNECTED";
  }
  return "UNKNOWN";
}

// Links the strategy's state changes to main's waits: any state other than CONNECTING quits the
// loop, so main wakes up and tests its conditions again.
class Printer : public SignalStrategy::Listener {
 public:
  explicit Printer(SignalStrategy* strategy) : strategy_(strategy) {}
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    std::cout << "state: " << StateName(state) << std::endl;
    if (state == SignalStrategy::CONNECTED) {
      signed_in = true;
      std::cout << "bound JID: " << strategy_->GetLocalJid() << std::endl;
    }
    if (state != SignalStrategy::CONNECTING) base::MessageLoop::current()->Quit();
  }
  // Never goes back to false, so main can tell a sign-in that failed from a connection that was
  // lost after signing in.
  bool signed_in = false;

 private:
  // Not owned; main keeps the strategy alive for longer than the printer.
  SignalStrategy* strategy_;
};

// What a host would use; the secrets that authorise relay use are said to be there, never
// shown.
void PrintRelayInfo(const duvazedi::RelayInfo& info) {
  using Source = duvazedi::RelayInfo::Source;
  switch (info.source) {
    case Source::kRelayInformation:
      std::cout << "relay information: from the relay-information query" << std::endl;
      break;
    case Source::kExternalServices:
      std::cout << "relay information: from the standard external service discovery" << std::endl;
      break;
    case Source::kNone:
      std::cout << "relay information: the server offers no relay services" << std::endl;
      break;
  }
  if (!info.stun_server.empty()) std::cout << "stun: " << info.stun_server << std::endl;
  if (!info.relay_server.empty()) std::cout << "relay: " << info.relay_server << std::endl;
  // The two sources authorise relay use differently: the relay-information query is judged by its
  // token, anything else by its user name, and then only if a relay server was given.
  if (info.source == Source::kRelayInformation) {
    std::cout << "relay token: " << (info.relay_token.empty() ? "none" : "present") << std::endl;
  } else if (!info.relay_server.empty()) {
    std::cout << "relay credentials: " << (info.relay_username.empty() ? "none" : "present")
              << std::endl;
  }
  if (info.stun_server.empty() && info.relay_server.empty()) {
    std::cout << "no STUN or relay server: peer-to-peer connections will use host addresses "
                 "only"
              << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  duvazedi::ProbeArgs args;
  std::string error;
  // Skips the program name. The settings step works on this same vector before the parse below, so
  // the parse sees whatever that step left in it.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!duvazedi::ApplyProgramSettings(
          "xmpp-probe", duvazedi::ProbeSettingKeys(),
          duvazedi::CheckWith<duvazedi::ProbeArgs>(duvazedi::ParseProbeArgs), &arguments, &error) ||
      !duvazedi::ParseProbeArgs(arguments, &args, &error)) {
    return Fail(1, error);
  }
  // Help is answered before the token is read or the log opened, so it neither waits on standard
  // input nor needs a writable log.
  if (args.help) {
    // The usage text is itself the format string and its single %s takes the sign-in options; a
    // literal percent sign added to it must be doubled.
    printf(duvazedi::kProbeUsage, duvazedi::kSignInUsage);
    printf("\n%s", duvazedi::SettingsUsage("xmpp-probe", duvazedi::ProbeSettingKeys()).c_str());
    return 0;
  }
  if (!duvazedi::ReadSignInToken(&args.sign_in, std::cin, &error)) return Fail(1, error);
  const std::string log = duvazedi::UseProgramLog(kProgram, args.log_file, &error);
  if (log.empty()) return Fail(1, error);
  // Goes to stderr, which keeps stdout for the probe's findings.
  std::cerr << kProgram << ": log: " << log << std::endl;

  // Declared outside the block below so that it outlives the strategy, timer and discovery, and
  // can still run the deletion task afterwards.
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  int status = 0;
  {
    std::unique_ptr<duvazedi::XmppSignalStrategy> strategy =
        duvazedi::CreateSignalStrategy(args.sign_in, nullptr, "");
    Printer printer(strategy.get());
    strategy->AddListener(&printer);
    bool timed_out = false;
    base::OneShotTimer timeout;
    // The flag is set before Quit because the waiting loop tests it as soon as Run returns.
    timeout.Start(base::TimeDelta::FromSeconds(args.timeout_seconds), [&] {
      timed_out = true;
      loop.Quit();
    });
    // The wait below tests the state before each Run, so an attempt that has already ended is not
    // waited for.
    strategy->Connect();
    while (strategy->GetState() == SignalStrategy::CONNECTING && !timed_out) loop.Run();

    // Tests the printer's flag, not the current state: a connection that came up and dropped again
    // goes on to the relay step and ends with status 3, not 2.
    if (!printer.signed_in) {
      status =
          Fail(2, "sign-in failed: " +
                      (timed_out ? "no answer from the server within " +
                                       std::to_string(args.timeout_seconds) + " s"
                                 : duvazedi::DescribeSignInFailure(strategy->GetCloseReason())));
    } else {
      // What the host's session manager does, with the probe's time-out on each answer.
      duvazedi::RelayDiscovery discovery(strategy.get());
      bool answered = false;
      discovery.Start(base::TimeDelta::FromSeconds(args.timeout_seconds),
                      [&](const duvazedi::RelayInfo& info) {
                        // Any reply counts, even one that offers no relay services, so status
                        // stays 0 in that case.
                        answered = true;
                        PrintRelayInfo(info);
                        loop.Quit();
                      });
      // Starts the same timer afresh, so the relay step gets its own limit: with the default of
      // 15, the two waits together can last about 30 seconds.
      timeout.Start(base::TimeDelta::FromSeconds(args.timeout_seconds), [&] {
        timed_out = true;
        loop.Quit();
      });
      // A lost connection also ends this wait, because the printer quits the loop on DISCONNECTED.
      while (!answered && !timed_out && strategy->GetState() == SignalStrategy::CONNECTED)
        loop.Run();
      if (!answered) {
        status = Fail(3, timed_out ? "relay information: no answer within " +
                                         std::to_string(args.timeout_seconds) + " s"
                                   : "relay information: connection lost");
      }
      strategy->Disconnect();
    }
    // The printer is declared after the strategy and so destroyed before it; without this the
    // strategy would be left with a dangling listener.
    strategy->RemoveListener(&printer);
  }
  // The closed client is deleted by a task already posted; let it run.
  loop.PostTask("duvazedi::XmppProbe::Finish", [&loop] { loop.Quit(); });
  loop.Run();
  // Cleared only after the last Run, so messages logged while the client is deleted still reach
  // the handler.
  logging::SetLogMessageHandler(nullptr);
  return status;
}
