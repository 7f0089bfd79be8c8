// For input tests: moves Xvfb's own pointer device ("Xvfb mouse"), a slave pointer that is
// not an XTEST device, as a physical mouse would move. XTEST's device-event form drives a
// named device directly, so the server reports the movement as coming from that device.
#ifndef TESTS_INPUT_XVFB_MOUSE_H_
#define TESTS_INPUT_XVFB_MOUSE_H_

#include <memory>
#include <string>

namespace duvazedi {

class XvfbMouse {
 public:
  XvfbMouse();
  XvfbMouse(const XvfbMouse&) = delete;
  XvfbMouse& operator=(const XvfbMouse&) = delete;
  ~XvfbMouse();

  // False, with the reason in |error|, when the display or its mouse cannot be opened.
  bool Open(const std::string& display, std::string* error);
  // Moves the device's pointer to (x, y) and waits until the server has done it.
  void MoveTo(int x, int y);

 private:
  struct Handles;  // the Xlib display and device, closed with the object
  std::unique_ptr<Handles> handles_;
};

}  // namespace duvazedi

#endif  // TESTS_INPUT_XVFB_MOUSE_H_
