/*
 * Moves the pointer by sending fake absolute motion events to the X server. Create opens the
 * connection, checks it, and passes it to the new object, whose destructor closes it. MoveTo
 * clamps to the first screen's size as it was at creation.
 */
#include "tools/demo/mouse_injector.h"

#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>

namespace duvazedi {

std::unique_ptr<MouseInjector> MouseInjector::Create(const std::string& display,
                                                     std::string* error) {
  // A null name makes xcb fall back to the DISPLAY environment variable.
  xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    // xcb_connect returns an object even on failure, which still has to be released.
    xcb_disconnect(connection);
    *error = "cannot open the X display for input";
    return nullptr;
  }
  // The reply belongs to the connection's cache and must not be freed.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!xtest || !xtest->present || !screen) {
    xcb_disconnect(connection);
    *error = "the X server has no XTEST extension: cannot move the pointer";
    return nullptr;
  }
  return std::unique_ptr<MouseInjector>(
      new MouseInjector(connection, screen->width_in_pixels, screen->height_in_pixels));
}

MouseInjector::MouseInjector(xcb_connection_t* connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {}

MouseInjector::~MouseInjector() { xcb_disconnect(connection_); }

void MouseInjector::MoveTo(int x, int y) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  // On a 1920-pixel-wide screen, 5000 becomes 1919 and -3 becomes 0.
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0 /* absolute */, XCB_CURRENT_TIME,
                      screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  // xcb queues requests, so without a flush the motion could sit unsent.
  xcb_flush(connection_);
}

}  // namespace duvazedi
