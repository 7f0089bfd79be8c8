#include "tests/support/directory_bot_process.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/prosody_server.h"

namespace duvazedi {

namespace {

constexpr int kReadyTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kPollMs = 20;

struct ChildSetup {
  const char* output_file;
};

// Between fork and exec: only async-signal-safe calls.
void SetUpChild(gpointer data) {
  // The kernel sends this when the thread that spawned the child ends, and the setting survives a
  // normal exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int fd = open(static_cast<ChildSetup*>(data)->output_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    // Both streams share one open file and its offset, so they append after each other instead of
    // overwriting.
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
}

}  // namespace

DirectoryBotProcess::DirectoryBotProcess(std::string binary) : binary_(std::move(binary)) {}

DirectoryBotProcess::~DirectoryBotProcess() { Stop(); }

std::string DirectoryBotProcess::Output() const {
  if (output_file_.empty()) return std::string();
  std::ifstream in(output_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DirectoryBotProcess::Start(const XmppServer& server, const std::string& db,
                                const std::vector<std::string>& extra_args, std::string* error) {
  if (pid_ > 0) {
    *error = "the bot is already running";
    return false;
  }
  if (server.component_domain().empty()) {
    *error = "the Prosody server was started without a component";
    return false;
  }
  output_file_ = server.dir() + "/directory-bot.out";
  std::vector<std::string> argv = {binary_,
                                   "--server",
                                   "127.0.0.1:" + std::to_string(server.component_port()),
                                   "--domain",
                                   server.component_domain(),
                                   "--secret-file",
                                   server.component_secret_file(),
                                   "--db",
                                   db,
                                   "--log-file",
                                   server.dir() + "/directory-bot.log"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // The component port listens on the server's loopback, in its namespace.
  argv = server.InNamespace(argv);
  std::vector<const gchar*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  ChildSetup setup{output_file_.c_str()};
  GError* gerror = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(args.data()), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                     &SetUpChild, &setup, &pid, &gerror)) {
    *error = "cannot run " + binary_ + ": " + (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  pid_ = pid;
  for (int waited = 0; waited < kReadyTimeoutMs; waited += kPollMs) {
    if (Output().find("ready as") != std::string::npos) return true;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = 0;
      break;
    }
    usleep(kPollMs * 1000);
  }
  *error = "the directory bot did not get ready: " + Output();
  Stop();
  return false;
}

int DirectoryBotProcess::Stop() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  pid_ = 0;
  kill(pid, SIGTERM);
  int raw = 0;
  for (int waited = 0; waited < kStopTimeoutMs; waited += kPollMs) {
    pid_t done = waitpid(pid, &raw, WNOHANG);
    // Death by a signal, SIGTERM included, counts as -1; only a regular exit gives a status.
    if (done == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (done < 0) return -1;
    usleep(kPollMs * 1000);
  }
  // SIGKILL cannot be caught or ignored, so this wait needs no time limit.
  kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  return -1;
}

}  // namespace duvazedi
