#include "tests/support/ejabberd_server.h"

#include <unistd.h>

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

EjabberdServer::EjabberdServer(Options options)
    : XmppServer(std::move(options), "ejabberd", ScriptDir(), "logs/ejabberd.log") {}

std::string EjabberdServer::ScriptDir() { return std::string(ZV_SOURCE_DIR) + "/deploy/ejabberd"; }

bool EjabberdServer::Start(std::string* error) {
  if (!options_.mechanisms.empty() || !options_.stun_servers.empty() ||
      !options_.relay_servers.empty() || !options_.relay_token.empty() ||
      options_.stanza_size_limit > 0) {
    *error = "ejabberd: the options asked for are Prosody's only";
    return false;
  }
  std::vector<std::string> argv = {
      ScriptDir() + "/start.sh", "--domain",    options_.domain,         "--interface",
      options_.interface,        "--owner-pid", std::to_string(getpid())};
  if (!options_.component.empty()) argv.insert(argv.end(), {"--component", options_.component});
  if (!options_.turn.empty()) {
    argv.insert(argv.end(),
                {"--turn", options_.turn, "--turn-secret-file", options_.turn_secret_file});
  }
  if (!StartScript(argv, "EJABBERD", error)) {
    *error = "ejabberd: " + *error;
    return false;
  }
  return true;
}

}  // namespace duvazedi
