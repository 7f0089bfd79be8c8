/*
 * Turns a list of arguments into ProbeArgs. Each flag is offered to the shared sign-in parser
 * first, and only those it declines are matched against the probe's own two options. The required
 * sign-in arguments are checked once the whole list has been read.
 */
#include "tools/xmpp_probe/probe_args.h"

#include <string>

namespace duvazedi {

const char kProbeUsage[] =
    "usage: zevodederi-xmpp-probe --server HOST:PORT --jid USER@DOMAIN --token-file FILE|-\n"
    "                             [--token-service SERVICE] [--ca-file FILE] [--proxy URL]\n"
    "                             [--timeout SECONDS] [--log-file FILE]\n"
    "\n"
    "Checks a deployment: signs in the way the host does, prints each state change and the\n"
    "bound JID, asks the server for its STUN and relay servers as the host does (the\n"
    "relay-information query, then the standard external service discovery), prints what\n"
    "a host would use, and disconnects.\n"
    "\n"
    "%s"
    "  --timeout SECONDS        how long to wait for each answer (default 15)\n"
    "  --log-file FILE          the log (default $XDG_STATE_HOME/zevodederi/"
    "zevodederi-xmpp-probe.log)\n"
    "\n"
    "Exit status: 0 signed in and the server answered about relays (\"offers no relay\n"
    "services\" is an answer); 1 bad arguments or settings; 2 sign-in failed; 3 signed in\n"
    "but no answer about relays came.\n";

std::vector<SettingKey> ProbeSettingKeys() {
  std::vector<SettingKey> keys = SignInSettingKeys();
  keys.insert(keys.end(),
              {{"timeout", SettingKey::Kind::kOption}, {"log-file", SettingKey::Kind::kOption}});
  return keys;
}

bool ParseProbeArgs(const std::vector<std::string>& argv, ProbeArgs* args, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    // Returns before CheckSignInArgs, so a lone --help succeeds; a bad argument ahead of it still
    // fails first.
    if (flag == "--help" || flag == "-h") {
      args->help = true;
      return true;
    }
    // The call gets the index by pointer and moves it on to the flag's value, even for a flag it
    // declines. That is why value is read from argv[i] only after the switch.
    switch (TakeSignInFlag(argv, &i, &args->sign_in, error)) {
      case SignInFlag::kTaken:
        continue;
      case SignInFlag::kBad:
        return false;
      case SignInFlag::kNotOurs:
        break;
    }
    const std::string& value = argv[i];
    if (flag == "--timeout") {
      // The length and digit tests must precede std::stoi, which throws on text without a number
      // or on overflow. "600" and "007" pass, "601" fails on range and "1000" on length.
      if (value.empty() || value.size() > 3 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1 ||
          std::stoi(value) > 600) {
        *error = "--timeout needs 1..600 seconds";
        return false;
      }
      args->timeout_seconds = std::stoi(value);
    } else if (flag == "--log-file") {
      args->log_file = value;
    } else {
      *error = "unknown argument " + flag + " (see --help)";
      return false;
    }
  }
  return CheckSignInArgs(args->sign_in, error);
}

}  // namespace duvazedi
