/*
 * Forks and execs a program, then lets a test wait for its output lines or its exit, each with a
 * deadline. WaitForLine and Wait both pull pipe data through ReadSome into output_, so what one of
 * them reads stays there for the other and for output(). status_ stays -1 until Wait has reaped
 * the child; Signal and the destructor test it so they never signal a process id that was already
 * given back.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace duvazedi {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display,
                           const std::string& stderr_path) {
  int out[2];
  // On either failure pid_ keeps its -1, so started() answers false.
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    dup2(out[1], 1);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent's copy of the write end must go, or read would never report end of output.
  close(out[1]);
  out_ = out[0];
  // A pidfd becomes readable when the process ends, which lets Wait use poll with a timeout.
  if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (pidfd_ >= 0) close(pidfd_);
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t end;
    // An unfinished line is not consumed: scanned_ stays at its start until the newline arrives.
    while ((end = output_.find('\n', scanned_)) != std::string::npos) {
      const std::string line = output_.substr(scanned_, end - scanned_);
      scanned_ = end + 1;
      if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    if (!ReadSome(deadline)) return std::nullopt;
  }
}

int ChildProcess::Wait(int timeout_ms) {
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Drain first: a child blocked on a full pipe could not exit.
  while (ReadSome(deadline)) {
  }
  struct pollfd pfd = {pidfd_, POLLIN, 0};
  const int left = MillisecondsLeft(deadline);
  // A negative timeout would make poll wait forever, so a passed deadline becomes 0, one immediate
  // check.
  if (poll(&pfd, 1, left > 0 ? left : 0) != 1) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  // A child ended by SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal_number);
}

bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
  const int left = MillisecondsLeft(deadline);
  if (left <= 0 || out_ < 0) return false;
  struct pollfd pfd = {out_, POLLIN, 0};
  if (poll(&pfd, 1, left) != 1) return false;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof(buffer));
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace duvazedi
