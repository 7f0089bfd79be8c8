#include "tests/support/ejabberd_server.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

EjabberdServer::EjabberdServer(Options options) : XmppServer(std::move(options)) {}

EjabberdServer::~EjabberdServer() { Stop(); }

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

void EjabberdServer::Stop() {
  if (!running()) return;
  std::string error;
  if (!RunCommand({ScriptDir() + "/stop.sh", dir_}, nullptr, &error))
    g_printerr("EjabberdServer: %s\n", error.c_str());
  Forget();
}

bool EjabberdServer::Pause(std::string* error) {
  if (!running()) {
    *error = "ejabberd is not running";
    return false;
  }
  return RunCommand(InNamespace({ScriptDir() + "/restart.sh", dir_, "stop"}), nullptr, error);
}

bool EjabberdServer::Resume(std::string* error) {
  if (!running()) {
    *error = "ejabberd is not running";
    return false;
  }
  return RunCommand(InNamespace({ScriptDir() + "/restart.sh", dir_, "start"}), nullptr, error);
}

bool EjabberdServer::AddAccount(const std::string& user, std::string* error) {
  if (!running()) {
    *error = "ejabberd is not running";
    return false;
  }
  // ejabberdctl reaches the node over its loopback: from inside the namespace.
  return RunCommand(InNamespace({ScriptDir() + "/add-account", dir_, user}), nullptr, error);
}

std::string EjabberdServer::IssueToken(const std::string& bare_jid, int ttl_seconds,
                                       std::string* error) {
  if (!running()) {
    *error = "ejabberd is not running";
    return std::string();
  }
  std::string out;
  if (!RunCommand(
          InNamespace({ScriptDir() + "/issue-token", dir_, bare_jid, std::to_string(ttl_seconds)}),
          &out, error)) {
    return std::string();
  }
  return TrimRight(out);
}

std::string EjabberdServer::ReadLog() const {
  if (!running()) return std::string();
  std::ifstream in(dir_ + "/logs/ejabberd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace duvazedi
