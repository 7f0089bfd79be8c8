#include "tests/support/headless_wayland.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace duvazedi {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for |pid| at most |ms|; true when it ended (and was reaped).
bool Reap(pid_t pid, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

HeadlessWayland::~HeadlessWayland() { HeadlessWayland::Stop(); }

std::vector<std::string> HeadlessWayland::Environment() const {
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir_,
                                  "WAYLAND_DISPLAY=" + wayland_display_, "XDG_SESSION_TYPE=wayland",
                                  "DISPLAY="};
  for (const std::string& e : DesktopEnvironment()) env.push_back(e);
  return env;
}

bool HeadlessWayland::MakeRuntimeDir(const std::string& prefix, std::string* error) {
  std::string path = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(path.data())) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  runtime_dir_ = path;
  return chmod(path.c_str(), 0700) == 0;
}

std::string HeadlessWayland::Log(const std::string& name) const {
  std::ifstream in(runtime_dir_ + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // The end says why it stopped.
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

pid_t HeadlessWayland::Spawn(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const std::string& log) {
  std::vector<std::string> ours = Environment();
  ours.insert(ours.end(), {"HOME=" + runtime_dir_, "XDG_CONFIG_HOME=" + runtime_dir_ + "/config",
                           "XDG_CACHE_HOME=" + runtime_dir_ + "/cache",
                           "XDG_DATA_HOME=" + runtime_dir_ + "/data"});
  ours.insert(ours.end(), env.begin(), env.end());
  // A later entry replaces an earlier one of the same name (a program sees the first).
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    variables[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : ours) variables[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> environment;
  for (auto& [name, entry] : variables) environment.push_back(entry);
  const pid_t pid = fork();
  if (pid == 0) {
    // The process dies with the test, whatever way the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out =
        open((runtime_dir_ + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) children_.push_back(pid);
  return pid;
}

int HeadlessWayland::Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::string* output) {
  const std::string log = "run.out";
  unlink((runtime_dir_ + "/" + log).c_str());
  const pid_t pid = Spawn(argv, env, log);
  if (pid <= 0) return -1;
  children_.pop_back();
  int status = -1;
  waitpid(pid, &status, 0);
  if (output) *output = Log(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HeadlessWayland::WaitForPath(const std::string& path, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (access(path.c_str(), F_OK) != 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool HeadlessWayland::StartTerminal(const std::vector<std::string>& command, std::string* error) {
  // The shell marks when the terminal runs it; the window is up then.
  const std::string ready = runtime_dir_ + "/terminal" + std::to_string(++terminals_) + ".ready";
  std::vector<std::string> argv = {"foot",
                                   "--override=colors.background=ffffff",
                                   "--override=colors.foreground=000000",
                                   "--override=cursor.blink=no",
                                   "sh",
                                   "-c",
                                   ": > \"$0\"; exec \"$@\"",
                                   ready};
  argv.insert(argv.end(), command.begin(), command.end());
  if (Spawn(argv, {}, "foot.log") <= 0 || !WaitForPath(ready, 15)) {
    *error = "the terminal (foot) did not start: " + Log("foot.log");
    return false;
  }
  // The first frame of the window follows the shell's start closely.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

void HeadlessWayland::Stop() {
  // The newest first: clients before their compositor, the compositor before the bus.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    kill(*it, SIGTERM);
    if (!Reap(*it, 3000)) {
      kill(*it, SIGKILL);
      waitpid(*it, nullptr, 0);
    }
  }
  children_.clear();
  compositor_pid_ = -1;
  if (!runtime_dir_.empty() && getenv("ZV_KEEP_DESKTOP") == nullptr) {
    std::error_code ignored;
    (void)!system(("rm -rf '" + runtime_dir_ + "'").c_str());
  }
  runtime_dir_.clear();
}

}  // namespace duvazedi
