// A small private X desktop, as a user who shares it would have: an Xvfb screen, the
// openbox window manager and the programs started on it (an xterm, say). It keeps an X
// connection of its own to read the screen. Not thread-safe; everything it starts it
// stops, and its children die with the test process.
#ifndef TESTS_SUPPORT_X_DESKTOP_H_
#define TESTS_SUPPORT_X_DESKTOP_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xvfb_process.h"

struct xcb_connection_t;

namespace duvazedi {

class XDesktop {
 public:
  XDesktop() = default;
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;
  ~XDesktop();

  // Xvfb at |width| x |height| with openbox managing it; false with |error|.
  bool Start(int width, int height, std::string* error);
  void Stop();

  const std::string& display() const { return xvfb_.display(); }
  // The display server's process (for measuring what it costs).
  pid_t server_pid() const { return xvfb_.pid(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Starts xterm with |options| (geometry, colours ...) and the WM instance name
  // |instance|, running |command| (argv) inside; waits until its window is mapped.
  bool StartXterm(const std::string& instance, const std::vector<std::string>& options,
                  const std::vector<std::string>& command, std::string* error);
  // Gives |instance|'s window the keyboard focus.
  bool Focus(const std::string& instance, std::string* error);

  // setxkbmap -layout |layout| on this display ("us", "de").
  bool SetKeyboardLayout(const std::string& layout, std::string* error);

  // The screen's pixels as 0xRRGGBB, row by row; empty on failure.
  std::vector<uint32_t> Capture();

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);
  uint32_t FindWindow(const std::string& instance);

  XvfbProcess xvfb_;
  int width_ = 0, height_ = 0;
  std::string home_;
  xcb_connection_t* connection_ = nullptr;
  std::vector<pid_t> children_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_X_DESKTOP_H_
