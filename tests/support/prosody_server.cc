/*
 * Turns the options into arguments for deploy/prosody/start.sh and leaves running it to the shared
 * XmppServer base. Optional settings are passed only when set, so the script's own handling
 * applies to the others; domain, owner pid and interface are always passed.
 */
#include "tests/support/prosody_server.h"

#include <unistd.h>

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

ProsodyServer::ProsodyServer() : ProsodyServer(Options()) {}

ProsodyServer::ProsodyServer(Options options)
    : XmppServer(std::move(options), "Prosody", ScriptDir(), "prosody.log") {}

std::string ProsodyServer::ScriptDir() { return std::string(ZV_SOURCE_DIR) + "/deploy/prosody"; }

bool ProsodyServer::Start(std::string* error) {
  // Tied to this process, so a test killed half-way leaves no server behind.
  std::vector<std::string> argv = {ScriptDir() + "/start.sh", "--domain", options_.domain,
                                   "--owner-pid", std::to_string(getpid())};
  if (!options_.mechanisms.empty()) {
    std::string joined;
    // The list travels as one argument separated by spaces: PLAIN and SCRAM-SHA-1 become "PLAIN
    // SCRAM-SHA-1".
    for (const std::string& m : options_.mechanisms) joined += (joined.empty() ? "" : " ") + m;
    argv.insert(argv.end(), {"--mechanisms", joined});
  }
  // STUN and relay servers instead repeat their flag, once per server.
  for (const std::string& s : options_.stun_servers) argv.insert(argv.end(), {"--stun", s});
  for (const std::string& r : options_.relay_servers) argv.insert(argv.end(), {"--relay", r});
  if (!options_.relay_token.empty())
    argv.insert(argv.end(), {"--relay-token", options_.relay_token});
  if (options_.stanza_size_limit > 0)
    argv.insert(argv.end(), {"--stanza-size-limit", std::to_string(options_.stanza_size_limit)});
  if (!options_.component.empty()) argv.insert(argv.end(), {"--component", options_.component});
  argv.insert(argv.end(), {"--interface", options_.interface});
  if (!options_.turn.empty()) {
    // The secret goes by file name, so it does not appear on the command line.
    argv.insert(argv.end(),
                {"--turn", options_.turn, "--turn-secret-file", options_.turn_secret_file});
  }
  // StartScript leaves its reason in |error|, which gets the server's name in front.
  if (!StartScript(argv, "PROSODY", error)) {
    *error = "Prosody: " + *error;
    return false;
  }
  return true;
}

}  // namespace duvazedi
