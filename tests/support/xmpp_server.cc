/*
 * Runs the deploy scripts as child processes and keeps what the start script reports about the
 * server. StartScript fills the fields from its KEY=VALUE output, and from then on a non-empty
 * dir_ is what marks the server as running. The later operations check that mark and pass dir_ to
 * their script as the handle of the server. Stop ends by clearing it, after which they refuse to
 * run or return at once.
 */
#include "tests/support/xmpp_server.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/ejabberd_server.h"
#include "tests/support/prosody_server.h"

namespace duvazedi {

namespace {

// A port number from |text|, or 0.
uint16_t ParsePort(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = text.empty() ? 0 : strtoul(text.c_str(), &end, 10);
  // Zero is tested first because end is still null for empty text. "5222" passes, while "5222x"
  // fails on the leftover character and "70000" on the range.
  if (value == 0 || value > 65535 || *end != '\0') return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string FieldOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  // The "=" is part of the match, so asking for X_COMPONENT does not pick up a line starting
  // X_COMPONENT_PORT=. The first matching line wins.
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
  // The holders free both buffers on every return path below.
  std::unique_ptr<gchar, decltype(&g_free)> out_holder(child_out, g_free);
  std::unique_ptr<gchar, decltype(&g_free)> err_holder(child_err, g_free);
  if (!spawned) {
    *error = "cannot run " + argv[0] + ": " + (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  // Set before the exit status is checked, so the caller gets the output of a failed command too.
  if (out) *out = child_out ? child_out : "";
  // A successful spawn says only that the program started; a non-zero exit or a signal shows up
  // here and fills gerror, which is still null at this point.
  if (!g_spawn_check_wait_status(status, &gerror)) {
    *error = argv[0] + " failed (" + (gerror ? gerror->message : "unknown status") +
             "): " + TrimRight(child_err ? child_err : "");
    if (gerror) g_error_free(gerror);
    return false;
  }
  return true;
}

XmppServer::XmppServer(Options options, std::string name, std::string script_dir,
                       std::string log_file)
    : options_(std::move(options)),
      name_(std::move(name)),
      script_dir_(std::move(script_dir)),
      log_file_(std::move(log_file)) {}

// Safe to call after the derived part is gone, since Stop is not virtual and uses only members of
// this class.
XmppServer::~XmppServer() { Stop(); }

std::unique_ptr<XmppServer> XmppServer::Create(Kind kind, Options options) {
  if (kind == Kind::kEjabberd) return std::make_unique<EjabberdServer>(std::move(options));
  return std::make_unique<ProsodyServer>(std::move(options));
}

const char* XmppServer::KindName(Kind kind) {
  return kind == Kind::kEjabberd ? "Ejabberd" : "Prosody";
}

std::vector<std::string> XmppServer::InNamespace(std::vector<std::string> argv) const {
  if (options_.netns.empty()) return argv;
  // With netns "n1", {"start.sh"} becomes {"ip", "netns", "exec", "n1", "start.sh"}.
  argv.insert(argv.begin(), {"ip", "netns", "exec", options_.netns});
  return argv;
}

bool XmppServer::StartScript(const std::vector<std::string>& argv, const std::string& prefix,
                             std::string* error) {
  if (running()) {
    *error = "the server is already running in " + dir_;
    return false;
  }
  host_ = options_.interface;
  std::string out;
  std::string run_error;
  if (!RunCommand(InNamespace(argv), &out, &run_error)) {
    *error = "the server did not start: " + run_error;
    return false;
  }
  dir_ = FieldOf(out, prefix + "_DIR");
  domain_ = FieldOf(out, prefix + "_DOMAIN");
  ca_file_ = FieldOf(out, prefix + "_CA");
  port_ = ParsePort(FieldOf(out, prefix + "_PORT"));
  if (dir_.empty() || domain_.empty() || ca_file_.empty() || port_ == 0) {
    *error = "start.sh printed no usable server description: " + out;
    // With dir_ set, running() is already true and Stop can take down the half-described server.
    // Without it there is no handle to pass to stop.sh.
    if (!dir_.empty()) Stop();
    return false;
  }
  // The pid is optional: atoi gives 0 for a missing field, and the start still succeeds.
  pid_ = atoi(FieldOf(out, prefix + "_PID").c_str());
  if (!options_.component.empty()) {
    component_domain_ = FieldOf(out, prefix + "_COMPONENT");
    component_secret_file_ = FieldOf(out, prefix + "_COMPONENT_SECRET_FILE");
    component_port_ = ParsePort(FieldOf(out, prefix + "_COMPONENT_PORT"));
    if (component_domain_.empty() || component_secret_file_.empty() || component_port_ == 0) {
      *error = "start.sh printed no usable component description: " + out;
      // The server itself is up by now, so it is stopped rather than left behind without its
      // component.
      Stop();
      return false;
    }
  }
  return true;
}

void XmppServer::Stop() {
  if (!running()) return;
  std::string error;
  // A failed stop is reported, but the fixture forgets the server either way so a
  // destructor never loops on it.
  if (!RunCommand({script_dir_ + "/stop.sh", dir_}, nullptr, &error))
    g_printerr("%s: %s\n", name_.c_str(), error.c_str());
  Forget();
}

// dir_ stays set, so running() remains true while the process is down; Resume and Stop depend on
// that.
bool XmppServer::Pause(std::string* error) {
  return RunScript({"restart.sh", dir_, "stop"}, nullptr, error);
}

bool XmppServer::Resume(std::string* error) {
  return RunScript({"restart.sh", dir_, "start"}, nullptr, error);
}

bool XmppServer::AddAccount(const std::string& user, std::string* error) {
  return RunScript({"add-account", dir_, user}, nullptr, error);
}

std::string XmppServer::IssueToken(const std::string& bare_jid, int ttl_seconds,
                                   std::string* error) {
  std::string out;
  if (!RunScript({"issue-token", dir_, bare_jid, std::to_string(ttl_seconds)}, &out, error)) {
    return std::string();
  }
  return TrimRight(out);
}

std::string XmppServer::ReadLog() const {
  if (!running()) return std::string();
  // A log that cannot be opened yields an empty string, the same as a server that is not running.
  std::ifstream in(dir_ + "/" + log_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool XmppServer::RunScript(std::vector<std::string> argv, std::string* out,
                           std::string* error) const {
  if (!running()) {
    *error = name_ + " is not running";
    return false;
  }
  // The path has to be completed before InNamespace puts "ip" at the front and argv[0] is no
  // longer the script.
  argv[0] = script_dir_ + "/" + argv[0];
  // ejabberdctl reaches its node over the namespace's loopback, so every script runs there.
  return RunCommand(InNamespace(std::move(argv)), out, error);
}

// Clearing dir_ is what turns running() false. Host, domain and file paths keep their last values
// until another start overwrites them.
void XmppServer::Forget() {
  dir_.clear();
  port_ = 0;
  pid_ = 0;
  component_port_ = 0;
}

}  // namespace duvazedi
