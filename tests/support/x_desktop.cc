/*
 * Builds a private desktop out of child processes: Xvfb first, then an X connection, a temporary
 * home and openbox, in that order because each step uses the earlier ones. Programs are then
 * spawned into that home, while windows are found and pixels read over the one connection. Stop
 * takes it down with the children reaped before the display goes and the home removed last. A
 * Start that fails leaves its partial state in the members, where Stop or the destructor clears
 * it.
 */
#include "tests/support/x_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace duvazedi {

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies allocated with malloc that the caller must free. A null reply is fine
// here, as unique_ptr then skips the deleter.
template <typename T>
std::unique_ptr<T, decltype(&free)> Owned(T* reply) {
  return std::unique_ptr<T, decltype(&free)>(reply, &free);
}

bool WaitFor(int seconds, const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline, so it runs at least once, and a slow condition
  // can overrun the limit.
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int RunAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit keeps the forked copy from running the test's exit
    // handlers or flushing its buffered output a second time.
    _exit(127);
  }
  // WIFEXITED is false for -1, so a failed fork returns -1, just as a child killed by a signal
  // does.
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

XDesktop::~XDesktop() { Stop(); }

bool XDesktop::Start(int width, int height, std::string* error) {
  width_ = width;
  height_ = height;
  if (!xvfb_.Start(std::to_string(width) + "x" + std::to_string(height) + "x24")) {
    *error = xvfb_.error();
    return false;
  }
  connection_ = xcb_connect(display().c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    *error = "cannot connect to " + display();
    return false;
  }
  char home[] = "/tmp/zv-desktop-XXXXXX";
  if (!mkdtemp(home)) {
    *error = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  home_ = home;
  // Once it manages windows, openbox runs the start-up command, which marks the root.
  Spawn({"openbox", "--sm-disable", "--startup",
         "xprop -root -f ZV_DESKTOP_READY 32c -set ZV_DESKTOP_READY 1"},
        home_ + "/openbox.log");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  // The 0 is only_if_exists: the atom is created if xprop has not run yet, so the loop below can
  // poll for it from the start.
  auto atom = Owned(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, 16, "ZV_DESKTOP_READY"), nullptr));
  if (!atom || !WaitFor(15, [&] {
        auto reply = Owned(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // One 32-bit value is 4 bytes; while the property is absent the length is 0.
        return reply && xcb_get_property_value_length(reply.get()) == 4;
      })) {
    *error = "openbox did not start on " + display() + " (is it installed?)";
    return false;
  }
  return true;
}

void XDesktop::Stop() {
  // Everyone is signalled before anyone is waited for, so the children shut down side by side.
  for (pid_t pid : children_) kill(pid, SIGTERM);
  for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  children_.clear();
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  xvfb_.Stop();
  // Comes after the children are reaped, so none of them can still write into the directory. An
  // empty home means there is nothing to remove, which also makes a second Stop harmless.
  if (!home_.empty()) RunAndWait({"rm", "-rf", home_});
  home_.clear();
}

pid_t XDesktop::Spawn(const std::vector<std::string>& argv, const std::string& log) {
  // This replaces the test's environment instead of adding to it, so the user's own session and
  // settings do not reach the programs.
  std::vector<std::string> env = {"DISPLAY=" + display(),
                                  "HOME=" + home_,
                                  "XDG_CONFIG_HOME=" + home_,
                                  "XDG_CACHE_HOME=" + home_,
                                  "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "LANG=C.UTF-8"};
  const pid_t pid = fork();
  if (pid == 0) {
    // The setting survives exec. Linux ties it to the thread that forked, so the child gets
    // SIGTERM when that thread ends, even if the process lives on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Close-on-exec drops this descriptor at exec, but the copies made by dup2 do not inherit the
    // flag. If the log cannot be opened, output goes wherever the test's own goes.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // A failed fork must not be recorded: kill with pid -1 in Stop would signal every process the
  // user may signal.
  if (pid > 0) children_.push_back(pid);
  return pid;
}

bool XDesktop::StartXterm(const std::string& instance, const std::vector<std::string>& options,
                          const std::vector<std::string>& command, std::string* error) {
  std::vector<std::string> argv = {"xterm", "-name", instance};
  argv.insert(argv.end(), options.begin(), options.end());
  // xterm takes everything after -e as the command, so this has to follow the options.
  if (!command.empty()) {
    argv.push_back("-e");
    argv.insert(argv.end(), command.begin(), command.end());
  }
  // This catches only a failed fork. If xterm is not installed, the child exits with 127 and the
  // wait below times out.
  if (Spawn(argv, home_ + "/" + instance + ".log") <= 0) {
    *error = "cannot start xterm";
    return false;
  }
  if (!WaitFor(15, [&] { return FindWindow(instance) != 0; })) {
    *error = "the xterm " + instance + " did not appear on " + display();
    return false;
  }
  return true;
}

bool XDesktop::Focus(const std::string& instance, std::string* error) {
  const uint32_t window = FindWindow(instance);
  if (!window) {
    *error = "no window " + instance;
    return false;
  }
  // The client window inside openbox's frame: the one that carries WM_CLASS.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // Setting the focus is only queued. Asking for a reply flushes the queue and waits until the
  // server has handled it, so input sent afterwards meets the new focus.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return true;
}

bool XDesktop::SetKeyboardLayout(const std::string& layout, std::string* error) {
  // setxkbmap runs with the test's own environment, not the one Spawn builds, so the display is
  // named explicitly.
  if (RunAndWait({"setxkbmap", "-display", display(), "-layout", layout}) != 0) {
    *error = "setxkbmap -layout " + layout + " failed on " + display();
    return false;
  }
  return true;
}

uint32_t XDesktop::FindWindow(const std::string& instance) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  // Depth-first over the tree: openbox reparents clients into frames.
  std::vector<xcb_window_t> pending = {root};
  while (!pending.empty()) {
    const xcb_window_t window = pending.back();
    pending.pop_back();
    auto cls = Owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
        nullptr));
    if (cls && xcb_get_property_value_length(cls.get()) > 0) {
      const char* value = static_cast<const char*>(xcb_get_property_value(cls.get()));
      // WM_CLASS holds the instance and the class, each ended by a NUL: "xterm\0XTerm\0" is 12
      // bytes, and strnlen stops after 5, leaving "xterm" to compare.
      if (instance ==
          std::string(value, strnlen(value, xcb_get_property_value_length(cls.get())))) {
        auto attributes = Owned(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        // Viewable means the window and all its ancestors are mapped. A match that is not shown
        // yet is passed over and the search goes on.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return window;
      }
    }
    auto tree =
        Owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    // A window can vanish between the two requests; its reply is then null and the search
    // continues with the others.
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree.get()));
  }
  return 0;
}

std::vector<uint32_t> XDesktop::Capture() {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  auto reply = Owned(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, width_, height_, ~0u),
      nullptr));
  const size_t count = static_cast<size_t>(width_) * height_;
  // Four bytes per pixel are expected: 640 x 480 gives a count of 307200 and needs 1228800 bytes.
  if (!reply || xcb_get_image_data_length(reply.get()) < static_cast<int>(count * 4)) return {};
  const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
  std::vector<uint32_t> pixels(data, data + count);
  // At depth 24 the top byte is padding, so it is cleared to let pixels compare equal to plain
  // 0xRRGGBB values.
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

}  // namespace duvazedi
