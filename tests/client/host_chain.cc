#include "tests/client/host_chain.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef ZV_CLIENT
#error "ZV_CLIENT, ZV_PLUGIN_CONTAINER, ZV_DIRECTORY_BOT and ZV_PAGE_DRIVER must be defined"
#endif

namespace duvazedi {

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Closed before the check, so that an error in writing out the buffer still counts as a failure.
  out.close();
  return out.good() && chmod(path.c_str(), 0600) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

HostChain::~HostChain() {
  page_.CloseInput();
  page_.Wait(10);
  if (container_.pid() > 0) kill(container_.pid(), SIGTERM);
  container_.Wait(10);
  bot_.reset();
  server_.reset();
  desktop_.Stop();
  if (wayland_) wayland_->Stop();
  if (!work_.empty() && getenv("ZV_KEEP_CHAIN") == nullptr) {
    (void)!system(("rm -rf '" + work_ + "'").c_str());
  }
}

std::vector<std::string> HostChain::Environment() const {
  std::vector<std::string> env =
      wayland_ ? wayland_->Environment()
               : std::vector<std::string>{"DISPLAY=" + desktop_.display(),
                                          "XAUTHORITY=/nonexistent/.Xauthority"};
  env.insert(
      env.end(),
      {"XDG_CONFIG_HOME=" + work_ + "/config", "XDG_STATE_HOME=" + work_ + "/state",
       "ZV_XMPP_HOST=127.0.0.1", "ZV_XMPP_PORT=" + std::to_string(server_->port()),
       "ZV_XMPP_CA_FILE=" + server_->ca_file(),
       "ZV_DIRECTORY_BOT_JID=" + server_->component_domain(),
       "ZV_LOGGING_BOT_JID=" + server_->component_domain(), "ZV_ICE_LOCAL_ADDRESSES=127.0.0.1"});
  return env;
}

bool HostChain::Start(int width, int height, std::string* error) {
  char work[] = "/tmp/zv-client-chain-XXXXXX";
  if (!mkdtemp(work)) {
    *error = "mkdtemp failed";
    return false;
  }
  work_ = work;
  // The terminal shows what is typed (it echoes it) and appends each line to a file.
  const std::vector<std::string> typing = {"sh", "-c", "cat >> \"$0\"", work_ + "/typed.txt"};
  if (wayland_) {
    if (!wayland_->Start(width, height, error) || !wayland_->StartTerminal(typing, error)) {
      return false;
    }
  } else if (!desktop_.Start(width, height, error) ||
             !desktop_.StartXterm(kTypingWindow,
                                  {"-geometry", "80x12+0+0", "-bg", "white", "-fg", "black"},
                                  typing, error)) {
    return false;
  }

  ProsodyServer::Options options;
  options.component = "directory";
  server_ = std::make_unique<ProsodyServer>(options);
  if (!server_->Start(error)) return false;
  for (const char* user : {"host", "helper"}) {
    if (!server_->AddAccount(user, error)) return false;
  }
  bot_ = std::make_unique<DirectoryBotProcess>(ZV_DIRECTORY_BOT);
  // One local user shares, and one helper looks codes up, again and again in a suite: more
  // than one account does in real use.
  std::vector<std::string> bot_args = {"--max-ids-per-account", "50", "--lookups-per-minute",
                                       "600"};
  if (code_lifetime_ > 0) {
    bot_args.insert(bot_args.end(), {"--lifetime", std::to_string(code_lifetime_)});
  }
  if (!bot_->Start(*server_, work_ + "/directory.db", bot_args, error)) return false;
  const std::string host_token = server_->IssueToken("host@" + server_->domain(), 3600, error);
  const std::string helper_token = server_->IssueToken("helper@" + server_->domain(), 3600, error);
  if (host_token.empty() || helper_token.empty() ||
      !WriteFile(work_ + "/host.token", "oauth2:" + host_token + "\n") ||
      !WriteFile(work_ + "/helper.token", helper_token + "\n")) {
    *error = "cannot make the token files: " + *error;
    return false;
  }

  if (!container_.Start({ZV_PLUGIN_CONTAINER, "--port", "0", "--account",
                         "host@" + server_->domain(), "--token-file", work_ + "/host.token"},
                        Environment(), work_ + "/container.err", error)) {
    return false;
  }
  std::string url;
  if (!container_.ReadLine(20, &url) || url.rfind("http://127.0.0.1:", 0) != 0) {
    *error = "the plug-in container did not serve the page: " + ReadFile(work_ + "/container.err");
    return false;
  }
  // The address carries a one-use secret: on the driver's input, not its command line.
  // Chromium's profile and its other temporary folders go in the chain's own folder, which
  // goes at the end even when the browser had no time to remove them.
  if (!page_.Start({"node", ZV_PAGE_DRIVER}, {"TMPDIR=" + work_}, work_ + "/page.err", error)) {
    return false;
  }
  std::string ready;
  if (!page_.WriteLine(url) || !page_.ReadLine(30, &ready) || ready != "ready") {
    *error = "the host page did not open in Chromium: " + ReadFile(work_ + "/page.err");
    return false;
  }
  return true;
}

std::string HostChain::TypedLines() const { return ReadFile(work_ + "/typed.txt"); }

// Commands and answers are matched by order alone, one line each. An answer such as "error no
// button" becomes a failure with "no button" as its reason; both kinds of failure return an empty
// string.
std::string HostChain::Ask(const std::string& command, int seconds, std::string* error) {
  std::string answer;
  if (!page_.WriteLine(command) || !page_.ReadLine(seconds, &answer)) {
    *error = "the host page did not answer '" + command + "': " + ReadFile(work_ + "/page.err");
    return "";
  }
  if (answer.rfind("error ", 0) == 0) {
    *error = "at the host page, '" + command + "' failed: " + answer.substr(6);
    return "";
  }
  return answer;
}

std::string HostChain::Share(std::string* error) {
  const std::string answer = Ask("share", 40, error);
  // "code 123456789012" gives "123456789012". Any other answer, a failed Ask included, gives an
  // empty string.
  if (answer.rfind("code ", 0) != 0) return "";
  return answer.substr(5);
}

bool HostChain::StopSharing(std::string* error) { return Ask("stop", 30, error) == "stopped"; }

bool HostChain::WaitIdle(std::string* error) { return Ask("idle", 30, error) == "idle"; }

bool HostChain::SetWatchOnly(bool watch_only, std::string* error) {
  const std::string answer = watch_only ? "watch on" : "watch off";
  return Ask(answer, 10, error) == answer;
}

bool HostChain::DesktopNotice(std::string* notice, std::string* error) {
  const std::string answer = Ask("notice", 30, error);
  if (answer.rfind("notice", 0) != 0) return false;
  *notice = answer.size() > 7 ? answer.substr(7) : "";
  return true;
}

int HostChain::PageState(std::string* error) {
  const std::string answer = Ask("state", 10, error);
  if (answer.rfind("state ", 0) != 0) return -1;
  return atoi(answer.c_str() + 6);
}

std::vector<std::string> HostChain::ClientArgs(const std::string& code) {
  const std::string code_file = work_ + "/code" + std::to_string(++runs_);
  WriteFile(code_file, code + "\n");
  return {"--server",
          "127.0.0.1:" + std::to_string(server_->port()),
          "--jid",
          "helper@" + server_->domain(),
          "--token-file",
          work_ + "/helper.token",
          "--ca-file",
          server_->ca_file(),
          "--directory",
          server_->component_domain(),
          "--access-code-file",
          code_file};
}

std::unique_ptr<PipedProcess> HostChain::StartClient(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env,
                                                     const std::string& stderr_path) {
  std::vector<std::string> argv = {ZV_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {"XDG_STATE_HOME=" + work_ + "/state"};
  environment.insert(environment.end(), env.begin(), env.end());
  auto client = std::make_unique<PipedProcess>();
  std::string error;
  if (!client->Start(argv, environment, stderr_path, &error)) return nullptr;
  return client;
}

ClientRun HostChain::RunClient(const std::vector<std::string>& args, int seconds,
                               const std::vector<std::string>& env) {
  ClientRun run;
  const std::string err = work_ + "/client" + std::to_string(++runs_) + ".err";
  std::unique_ptr<PipedProcess> client = StartClient(args, env, err);
  // The status is still -1 here, which no exit status can equal.
  if (!client) return run;
  client->CloseInput();
  // The limit holds for each line and then once more for the exit, so a client that keeps printing
  // may run longer than |seconds| in total.
  for (std::string line; client->ReadLine(seconds, &line);) run.out += line + "\n";
  run.status = client->Wait(seconds);
  run.err = ReadFile(err);
  return run;
}

}  // namespace duvazedi
