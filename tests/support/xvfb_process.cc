#include "tests/support/xvfb_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace duvazedi {

namespace {
constexpr int kStartTimeoutMs = 15000;
}  // namespace

XvfbProcess::~XvfbProcess() { Stop(); }

bool XvfbProcess::Start(const std::string& screen, const std::vector<std::string>& extra_args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // With -displayfd the server takes the first free display number and writes it to the
  // descriptor once it accepts connections: no guessing, no race with other servers.
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   screen, "-nolisten",  "tcp",   "-noreset"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid_ == 0) {
    // Child: the server dies with the test, and keeps no descriptor of the test's but the
    // write end (a lock the test's caller holds must not outlive the test in the server).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_range(3, fds[1] - 1, 0);
    close_range(fds[1] + 1, ~0U, 0);
    fcntl(fds[1], F_SETFD, 0);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);

  std::string number;
  struct pollfd pfd = {fds[0], POLLIN, 0};
  bool complete = false;
  while (!complete) {
    int ready = poll(&pfd, 1, kStartTimeoutMs);
    if (ready <= 0) {
      error_ = ready == 0 ? "Xvfb did not report a display in time" : "poll failed";
      break;
    }
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) {
      error_ = "Xvfb exited before reporting a display (is it installed?)";
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        complete = true;
        break;
      }
      number.push_back(buffer[i]);
    }
  }
  close(fds[0]);
  if (!complete || number.empty()) {
    Stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XvfbProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace duvazedi
