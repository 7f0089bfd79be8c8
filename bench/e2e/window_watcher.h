// Watches one window of an X display as the person in front of it would see it, to time a
// change to its pixels: DAMAGE tells where the display server drew into the window, and
// the pixels there are read back from the server and compared with a picture taken
// before (VisiblyChanged). It also types into the display through XTest, as a keyboard
// would. One thread; its own X connection.
#ifndef BENCH_E2E_WINDOW_WATCHER_H_
#define BENCH_E2E_WINDOW_WATCHER_H_

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duvazedi {

class WindowWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  WindowWatcher() = default;
  WindowWatcher(const WindowWatcher&) = delete;
  WindowWatcher& operator=(const WindowWatcher&) = delete;
  ~WindowWatcher();

  // Finds the mapped window whose WM_CLASS instance is |instance| on |display| (waiting up
  // to 10 s), gives it the keyboard focus and watches it, less its bottom |exclude_bottom|
  // rows (a status line). False with |error|.
  bool Start(const std::string& display, const std::string& instance, int exclude_bottom,
             std::string* error);

  // Takes the watched area's pixels as the picture to compare with.
  bool Arm();
  // When the window first showed a visible change after Arm() (read back from the server),
  // or nullopt after |timeout_ms|.
  std::optional<Clock::time_point> WaitForChange(int timeout_ms);

  // Presses (or releases) the key that gives |keysym|; false when the keyboard has none.
  bool Key(uint32_t keysym, bool down);

  int area_width() const { return width_; }
  int area_height() const { return height_; }

 private:
  // The window's pixels in (x, y, w, h), as 0x00RRGGBB; empty when they cannot be read.
  std::vector<uint32_t> Read(int x, int y, int w, int h);
  uint32_t FindWindow(const std::string& instance);

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  uint32_t damage_ = 0;
  uint8_t damage_event_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> baseline_;
  std::vector<xcb_keysym_t> keysyms_;  // the keyboard map: per key code, its keysyms
  uint8_t min_keycode_ = 0;
  int keysyms_per_code_ = 0;
};

}  // namespace duvazedi

#endif  // BENCH_E2E_WINDOW_WATCHER_H_
