/*
 * Finds the pointer device by name in Open and injects absolute motion through it in MoveTo, which
 * needs a successful Open. Both share the display connection and device held in Handles.
 */
#include "tests/input/xvfb_mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace duvazedi {

struct XvfbMouse::Handles {
  // The device is closed first because that needs the display connection still open. Either may be
  // null after a failed Open.
  ~Handles() {
    if (device) XCloseDevice(display, device);
    if (display) XCloseDisplay(display);
  }
  Display* display = nullptr;
  XDevice* device = nullptr;
};

XvfbMouse::XvfbMouse() = default;
// Defined here, where Handles is complete, as unique_ptr needs to delete it.
XvfbMouse::~XvfbMouse() = default;

bool XvfbMouse::Open(const std::string& display, std::string* error) {
  handles_ = std::make_unique<Handles>();
  Display* x = handles_->display = XOpenDisplay(display.c_str());
  if (!x) {
    *error = "cannot open " + display;
    return false;
  }
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(x, &count);
  XID id = 0;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(devices[i].name, "Xvfb mouse") == 0) {
      id = devices[i].id;
      found = true;
    }
  }
  if (devices) XFreeDeviceList(devices);
  if (!found) {
    *error = "the display has no \"Xvfb mouse\" device";
    return false;
  }
  handles_->device = XOpenDevice(x, id);
  if (!handles_->device) {
    *error = "cannot open the \"Xvfb mouse\" device";
    return false;
  }
  return true;
}

void XvfbMouse::MoveTo(int x, int y) {
  int axes[2] = {x, y};
  XTestFakeDeviceMotionEvent(handles_->display, handles_->device, /*is_relative=*/False, 0, axes, 2,
                             0);
  // Flushes the request and blocks until the server has processed it.
  XSync(handles_->display, False);
}

}  // namespace duvazedi
