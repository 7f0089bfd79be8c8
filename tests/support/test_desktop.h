// A desktop a test host shares, whatever its kind (a private X display, a headless Wayland
// compositor): what a test needs to start it, run programs on it, and check what the host
// did to it. Everything it starts it stops, and its processes die with the test process.
#ifndef TESTS_SUPPORT_TEST_DESKTOP_H_
#define TESTS_SUPPORT_TEST_DESKTOP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

class TestDesktop {
 public:
  virtual ~TestDesktop() = default;

  // A screen of |width| x |height|; false with |error|.
  virtual bool Start(int width, int height, std::string* error) = 0;
  virtual void Stop() = 0;

  virtual int width() const = 0;
  virtual int height() const = 0;

  // What a program needs in its environment to use this desktop ("DISPLAY=:5", ...).
  virtual std::vector<std::string> Environment() const = 0;

  // A terminal at the top left of the screen running |command| (argv), with white
  // background and black text; waits until it is shown.
  virtual bool StartTerminal(const std::vector<std::string>& command, std::string* error) = 0;

  // The local user's keyboard layout ("us", "de").
  virtual bool SetKeyboardLayout(const std::string& layout, std::string* error) = 0;

  // The screen's pixels as 0xRRGGBB, row by row, as the desktop itself shows them; empty
  // on failure.
  virtual std::vector<uint32_t> Capture() = 0;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_TEST_DESKTOP_H_
