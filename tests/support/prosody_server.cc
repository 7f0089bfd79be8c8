#include "tests/support/prosody_server.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

namespace {

// Values from "KEY=VALUE" lines.
std::string Field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  const std::string prefix = key + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::string();
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* error) {
  std::vector<gchar*> args;
  for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar* child_out = nullptr;
  gchar* child_err = nullptr;
  gint status = 0;
  GError* gerror = nullptr;
  gboolean spawned = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &child_out, &child_err, &status, &gerror);
  std::unique_ptr<gchar, decltype(&g_free)> out_holder(child_out, g_free);
  std::unique_ptr<gchar, decltype(&g_free)> err_holder(child_err, g_free);
  if (!spawned) {
    *error = "cannot run " + argv[0] + ": " + (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  if (out) *out = child_out ? child_out : "";
  if (!g_spawn_check_wait_status(status, &gerror)) {
    *error = argv[0] + " failed (" + (gerror ? gerror->message : "unknown status") +
             "): " + TrimRight(child_err ? child_err : "");
    if (gerror) g_error_free(gerror);
    return false;
  }
  return true;
}

ProsodyServer::ProsodyServer() : ProsodyServer(Options()) {}

ProsodyServer::ProsodyServer(Options options) : options_(std::move(options)) {}

ProsodyServer::~ProsodyServer() { Stop(); }

std::string ProsodyServer::ScriptDir() { return std::string(ZV_SOURCE_DIR) + "/deploy/prosody"; }

bool ProsodyServer::Start(std::string* error) {
  if (running()) {
    *error = "Prosody is already running in " + dir_;
    return false;
  }
  // Tied to this process, so a test killed half-way leaves no server behind.
  std::vector<std::string> argv = {ScriptDir() + "/start.sh", "--domain", options_.domain,
                                   "--owner-pid", std::to_string(getpid())};
  if (!options_.mechanisms.empty()) {
    std::string joined;
    for (const std::string& m : options_.mechanisms) joined += (joined.empty() ? "" : " ") + m;
    argv.insert(argv.end(), {"--mechanisms", joined});
  }
  for (const std::string& s : options_.stun_servers) argv.insert(argv.end(), {"--stun", s});
  for (const std::string& r : options_.relay_servers) argv.insert(argv.end(), {"--relay", r});
  if (!options_.relay_token.empty())
    argv.insert(argv.end(), {"--relay-token", options_.relay_token});
  if (options_.stanza_size_limit > 0)
    argv.insert(argv.end(), {"--stanza-size-limit", std::to_string(options_.stanza_size_limit)});
  if (!options_.component.empty()) argv.insert(argv.end(), {"--component", options_.component});
  argv.insert(argv.end(), {"--interface", options_.interface});
  if (!options_.turn.empty()) {
    argv.insert(argv.end(),
                {"--turn", options_.turn, "--turn-secret-file", options_.turn_secret_file});
  }
  host_ = options_.interface;

  std::string out;
  std::string run_error;
  if (!RunCommand(InNamespace(argv), &out, &run_error)) {
    *error = "Prosody did not start: " + run_error;
    return false;
  }
  dir_ = Field(out, "PROSODY_DIR");
  domain_ = Field(out, "PROSODY_DOMAIN");
  ca_file_ = Field(out, "PROSODY_CA");
  const std::string port = Field(out, "PROSODY_PORT");
  char* end = nullptr;
  const unsigned long value = port.empty() ? 0 : strtoul(port.c_str(), &end, 10);
  if (dir_.empty() || domain_.empty() || ca_file_.empty() || value == 0 || value > 65535 ||
      *end != '\0') {
    *error = "start.sh printed no usable server description: " + out;
    if (!dir_.empty()) Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(value);
  pid_ = atoi(Field(out, "PROSODY_PID").c_str());
  if (!options_.component.empty()) {
    component_domain_ = Field(out, "PROSODY_COMPONENT");
    component_secret_file_ = Field(out, "PROSODY_COMPONENT_SECRET_FILE");
    const std::string component_port = Field(out, "PROSODY_COMPONENT_PORT");
    const unsigned long cp = component_port.empty() ? 0 : strtoul(component_port.c_str(), &end, 10);
    if (component_domain_.empty() || component_secret_file_.empty() || cp == 0 || cp > 65535 ||
        *end != '\0') {
      *error = "start.sh printed no usable component description: " + out;
      Stop();
      return false;
    }
    component_port_ = static_cast<uint16_t>(cp);
  }
  return true;
}

void ProsodyServer::Stop() {
  if (!running()) return;
  std::string error;
  // A failed stop is reported, but the fixture forgets the server either way so a
  // destructor never loops on it.
  if (!RunCommand({ScriptDir() + "/stop.sh", dir_}, nullptr, &error))
    g_printerr("ProsodyServer: %s\n", error.c_str());
  dir_.clear();
  port_ = 0;
  pid_ = 0;
  component_port_ = 0;
}

std::vector<std::string> ProsodyServer::InNamespace(std::vector<std::string> argv) const {
  if (options_.netns.empty()) return argv;
  argv.insert(argv.begin(), {"ip", "netns", "exec", options_.netns});
  return argv;
}

bool ProsodyServer::Pause(std::string* error) {
  if (!running()) {
    *error = "Prosody is not running";
    return false;
  }
  return RunCommand(InNamespace({ScriptDir() + "/restart.sh", dir_, "stop"}), nullptr, error);
}

bool ProsodyServer::Resume(std::string* error) {
  if (!running()) {
    *error = "Prosody is not running";
    return false;
  }
  return RunCommand(InNamespace({ScriptDir() + "/restart.sh", dir_, "start"}), nullptr, error);
}

bool ProsodyServer::AddAccount(const std::string& user, std::string* error) {
  if (!running()) {
    *error = "Prosody is not running";
    return false;
  }
  return RunCommand({ScriptDir() + "/add-account", dir_, user}, nullptr, error);
}

std::string ProsodyServer::IssueToken(const std::string& bare_jid, int ttl_seconds,
                                      std::string* error) {
  if (!running()) {
    *error = "Prosody is not running";
    return std::string();
  }
  std::string out;
  if (!RunCommand({ScriptDir() + "/issue-token", dir_, bare_jid, std::to_string(ttl_seconds)}, &out,
                  error)) {
    return std::string();
  }
  return TrimRight(out);
}

std::string ProsodyServer::ReadLog() const {
  if (!running()) return std::string();
  std::ifstream in(dir_ + "/prosody.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace duvazedi
