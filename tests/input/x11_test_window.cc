/*
 * Opens a screen-sized X window that takes the keyboard focus, then reads back the input events
 * the server sends it. Open must succeed first, since the other calls use its connection and root
 * window. NextEvent turns raw events into Event values, and WaitFor filters that stream, so the
 * events it skips are gone. Drain empties the same queue, which lets a caller start from a known
 * point.
 */
#include "tests/input/x11_test_window.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>

#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

X11TestWindow::~X11TestWindow() = default;

bool X11TestWindow::Open(const std::string& display, std::string* error) {
  int screen_number = 0;
  // xcb_connect returns a connection object even on failure, so success is tested with
  // xcb_connection_has_error rather than against null.
  connection_.reset(xcb_connect(display.c_str(), &screen_number));
  xcb_connection_t* c = connection_.get();
  if (xcb_connection_has_error(c)) {
    *error = "cannot connect to " + display;
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  root_ = screen->root;
  screen_size_ = ScreenSize(screen->width_in_pixels, screen->height_in_pixels);
  window_ = xcb_generate_id(c);
  const uint32_t values[] = {
      screen->black_pixel,
      1,  // override-redirect: no window manager, mapped at once where asked
      XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
          XCB_EVENT_MASK_STRUCTURE_NOTIFY,
  };
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window_);
  xcb_flush(c);
  // The server refuses focus to a window that is not viewable, so the MapNotify must arrive before
  // xcb_set_input_focus is sent.
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(c);
    if (!event) {
      *error = "the X connection broke while mapping the window";
      return false;
    }
    // The top bit of response_type marks events sent by another client, so it is masked off before
    // comparing.
    const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
    std::free(event);
    if (mapped) break;
  }
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  Drain();
  return true;
}

bool X11TestWindow::NextEvent(Event* event, int timeout_ms) {
  xcb_connection_t* c = connection_.get();
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    // Empty XCB's own queue before sleeping: events it has already read from the socket would not
    // wake poll().
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      const uint8_t type = raw->response_type & 0x7F;
      bool wanted = false;
      switch (type) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: {
          // Key, button and motion events share one layout.
          auto* input = reinterpret_cast<xcb_key_press_event_t*>(raw);
          event->type = type;
          event->detail = type == XCB_MOTION_NOTIFY ? 0 : input->detail;
          event->root = ScreenPoint{input->root_x, input->root_y};
          wanted = true;
          break;
        }
        default:
          break;
      }
      std::free(raw);
      if (wanted) return true;
    }
    const int64_t left = deadline - NowMs();
    // Checked after the queue, so a timeout of 0 still returns an event that is already waiting. A
    // broken connection ends the loop here too.
    if (left <= 0 || xcb_connection_has_error(c)) return false;
    pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

bool X11TestWindow::WaitFor(uint8_t type, int detail, Event* event, int timeout_ms) {
  // One deadline covers all skipped events: with 5000 ms, an unwanted event after 2000 ms leaves
  // 3000 ms for the next call.
  const int64_t deadline = NowMs() + timeout_ms;
  Event next;
  while (NextEvent(&next, static_cast<int>(std::max<int64_t>(0, deadline - NowMs())))) {
    if (next.type == type && (detail < 0 || next.detail == detail)) {
      if (event) *event = next;
      return true;
    }
  }
  return false;
}

void X11TestWindow::Drain() {
  xcb_connection_t* c = connection_.get();
  // The reply itself is unused. Waiting for it flushes earlier requests, and the server handles
  // them in order, so events they caused for this window are queued before the loop discards them.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) std::free(raw);
}

ScreenPoint X11TestWindow::QueryPointer() {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
  if (!reply) return ScreenPoint{-1, -1};
  return ScreenPoint{reply->root_x, reply->root_y};
}

uint32_t X11TestWindow::KeysymOf(uint8_t keycode) {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr));
  // Returns 0, X's NoSymbol, when there is no reply or no keysym to index.
  if (!reply || reply->keysyms_per_keycode == 0) return 0;
  return xcb_get_keyboard_mapping_keysyms(reply.get())[0];
}

}  // namespace duvazedi
