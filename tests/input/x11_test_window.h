// For input tests: a window over the whole screen of an X display that takes the keyboard
// focus and records every key, button and pointer-motion event that reaches it.
#ifndef TESTS_INPUT_X11_TEST_WINDOW_H_
#define TESTS_INPUT_X11_TEST_WINDOW_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "duvazedi/base/screen_region.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

class X11TestWindow {
 public:
  struct Event {
    uint8_t type = 0;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, ...
    uint8_t detail = 0;  // key code or button; 0 for motion
    ScreenPoint root;    // pointer position on the screen
  };

  X11TestWindow() = default;
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;
  ~X11TestWindow();

  // Connects to |display|, maps the window and gives it the focus. False, with the reason
  // in |error|, when that fails.
  bool Open(const std::string& display, std::string* error);

  // The next key, button or motion event, waiting up to |timeout_ms|; false when none came.
  bool NextEvent(Event* event, int timeout_ms = 5000);
  // Skips events until one of |type| (and |detail|, unless negative) arrives.
  bool WaitFor(uint8_t type, int detail, Event* event = nullptr, int timeout_ms = 5000);
  // Drops what has arrived so far, after a round trip so that earlier requests count.
  void Drain();

  ScreenPoint QueryPointer();
  // The first keysym the display's current keyboard map gives |keycode|.
  uint32_t KeysymOf(uint8_t keycode);
  ScreenSize screen_size() const { return screen_size_; }

 private:
  ScopedXcbConnection connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  ScreenSize screen_size_;
};

}  // namespace duvazedi

#endif  // TESTS_INPUT_X11_TEST_WINDOW_H_
