// A private X desktop for the window tests: an Xvfb screen, the openbox window manager (a
// small one from Debian; it keeps windows above, derives the work area from panels' struts
// and turns Alt+F4 into a close request) and two panels, along the bottom and the left
// edge, that the work area leaves out. The desktop keeps an X connection of its own that
// stands for another program: it injects input through XTest, reads the screen, and can
// hold a key grab.
#ifndef TESTS_WINDOWS_TEST_DESKTOP_H_
#define TESTS_WINDOWS_TEST_DESKTOP_H_

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/xvfb_process.h"

namespace duvazedi {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Box&) const = default;
};

// Whether |rgb| (0xRRGGBB) is as dark as text is drawn.
inline bool IsInk(uint32_t rgb) {
  return ((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) < 3 * 128;
}

// The screen's pixels as 0xRRGGBB.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // The smallest box holding every pixel of |rgb|; empty when there is none.
  Box BoundsOf(uint32_t rgb) const;
  // The pixels of |box| row by row.
  std::vector<uint32_t> Crop(const Box& box) const;
  // How many pixels of |box| are as dark as text.
  int InkPixels(const Box& box) const;
  // Writes a PNG; false on failure.
  bool Save(const std::string& path) const;
};

class TestDesktop {
 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;
  static constexpr int kBottomPanelHeight = 40;
  static constexpr int kLeftPanelWidth = 96;
  // What the desktop looks like where no window is.
  static constexpr uint32_t kRootColour = 0x283C78;

  // The work area the window manager must derive from the panels.
  static Box WorkArea() {
    return {kLeftPanelWidth, 0, kWidth - kLeftPanelWidth, kHeight - kBottomPanelHeight};
  }

  TestDesktop() = default;
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;
  ~TestDesktop();

  // Starts everything and waits until the window manager has published the work area;
  // false with the reason in error().
  bool Start();
  void Stop();

  const std::string& display() const { return xvfb_.display(); }
  const std::string& error() const { return error_; }

  // Input as if from the keyboard and mouse, through XTest. Keys are keysyms, pressed in
  // order and released in reverse order.
  void MovePointer(int x, int y);
  void PressButton(int button);
  void ReleaseButton(int button);
  void Click(int x, int y);
  void PressKeys(std::initializer_list<uint32_t> keysyms);
  // Taps a key (e.g. a lock key) on its own.
  void TapKey(uint32_t keysym);

  // Grabs |keysym| with |modifiers| (X masks) on the root window, as another program would;
  // false if the server refused.
  bool GrabKey(uint32_t keysym, uint16_t modifiers);
  void UngrabKey(uint32_t keysym, uint16_t modifiers);

  // The values of |window|'s 32-bit property |property| (empty when it has none).
  std::vector<uint32_t> Property32(uint32_t window, const char* property);

  Screenshot Capture();
  // Waits until the server has handled everything this connection sent.
  void Sync();

 private:
  bool StartWindowManager();
  bool WaitForRootProperty(const char* name, const std::vector<uint32_t>& value);
  void AddPanel(const Box& box, const uint32_t strut[12]);
  xcb_atom_t Atom(const char* name);
  uint8_t Keycode(uint32_t keysym);
  void FakeInput(uint8_t type, uint8_t detail, int x = 0, int y = 0);

  XvfbProcess xvfb_;
  pid_t wm_pid_ = -1;
  std::string home_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<uint32_t> last_value_;  // of the property WaitForRootProperty looked at last
  std::string error_;
};

// The desktop every test of the process shares: started on the first call, stopped at exit.
// Null, with the reason in |error|, when it could not start.
TestDesktop* SharedTestDesktop(std::string* error);

}  // namespace duvazedi

#endif  // TESTS_WINDOWS_TEST_DESKTOP_H_
