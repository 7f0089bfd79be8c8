/*
 * Runs a child process and talks to it line by line over two pipes. Start forks and keeps the
 * parent's pipe ends; ReadLine gathers output in buffer_ until a whole line is there, and Wait
 * reaps the child. pid_ is positive only while there is a child left to reap, which the destructor
 * relies on.
 */
#include "tests/support/piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace duvazedi {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PipedProcess::~PipedProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool PipedProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& stderr_path, std::string* error) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see its end. The copies dup2 makes do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // |env| replaces what this process has of the same names (a program sees the first).
  std::vector<std::string> environment = env;
  auto named = [&](const std::string& entry) {
    // The "=" stays in the name, so an override of "PATH=" does not also remove "PATHEXT=".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  for (char** e = environ; *e; ++e) {
    if (!named(*e)) environment.push_back(*e);
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The kernel kills the child when its parent dies, so an aborted test does not leave it
    // running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    // Start has already returned true by then: a program that cannot be run shows as status 127
    // from Wait. _exit skips the exit handlers and buffers copied from the parent.
    _exit(127);
  }
  // The parent must drop the child's ends, or reading would never reach the end of output after
  // the child exits.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  return true;
}

bool PipedProcess::ReadLine(int seconds, std::string* line) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // One read may bring several lines, so buffered ones are served first, even when no time is
    // left.
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      *line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd fd = {out_, POLLIN, 0};
    if (poll(&fd, 1, left) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(out_, chunk, sizeof(chunk));
    if (got <= 0) return false;
    buffer_.append(chunk, got);
  }
}

// A partial write counts as failure, as does writing after CloseInput.
bool PipedProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void PipedProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int PipedProcess::Wait(int seconds) {
  if (pid_ <= 0) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Forgotten once reaped, so the destructor cannot signal a later process with the same pid.
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace duvazedi
