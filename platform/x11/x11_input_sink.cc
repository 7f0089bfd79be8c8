/*
 * Turns input records into XTEST requests on a connection opened when first needed. SendInput
 * secures the connection, reads pending events so that the screen size is current, queues the fake
 * key or mouse events and flushes them together. The connection, root window and size are kept
 * between records without a lock, so calls on one sink must not overlap.
 */
#include "platform/x11/x11_input_sink.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "platform/input/mouse_actions.h"
#include "platform/input/scan_code_to_evdev.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

class X11InputSinkImpl : public X11InputSink {
 public:
  explicit X11InputSinkImpl(std::string display) : display_(std::move(display)) {}

  bool SendInput(const InputRecord& record, std::string* error) override {
    if (!EnsureConnected(error)) return false;
    // Has to precede the sending: absolute positions are scaled with the size these events update.
    ReadEvents();
    const bool sent = record.type == InputRecord::KEYBOARD ? SendKey(record.keyboard, error)
                                                           : SendMouse(record.mouse, error);
    // A record that cannot be translated fails alone; the connection stays open for the next one.
    if (!sent) return false;
    // The fake events may still sit in xcb's buffer, so this is where they are pushed out and
    // where a lost server is noticed.
    if (xcb_flush(connection_.get()) <= 0 || xcb_connection_has_error(connection_.get())) {
      *error = "the X connection broke";
      connection_.reset();
      return false;
    }
    return true;
  }

 private:
  // Builds the connection in a local and moves it to the member last. A failed check thus leaves
  // |connection_| empty, and the next record tries everything again.
  bool EnsureConnected(std::string* error) {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    connection_.reset();
    int screen_number = 0;
    ScopedXcbConnection c =
        ConnectToXServer(display_.empty() ? nullptr : display_.c_str(), &screen_number);
    if (xcb_connection_has_error(c.get())) {
      *error = "cannot connect to the X display";
      return false;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c.get(), &xcb_test_id);
    if (!xtest || !xtest->present) {
      *error = "the X server has no XTEST extension";
      return false;
    }
    xcb_screen_t* screen = XcbScreen(c.get(), screen_number);
    if (!screen) {
      *error = "the X display has no such screen";
      return false;
    }
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    // Size changes of the root window arrive as ConfigureNotify; nothing else is selected.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c.get(), root_, XCB_CW_EVENT_MASK, &mask);
    connection_ = std::move(c);
    return true;
  }

  // Keeps the screen size current, and drops errors of earlier requests.
  void ReadEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
      // Errors come through the same queue with response type 0, so they match nothing here and
      // are just freed.
      if ((event->response_type & 0x7F) == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == root_) {
          width_ = configure->width;
          height_ = configure->height;
        }
      }
      std::free(event);
    }
  }

  // For motion, |detail| 0 means absolute coordinates and 1 means relative ones, and the root
  // window names the screen. Key and button events carry their code in |detail| and ignore the
  // position.
  void Fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(connection_.get(), type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
  }

  bool SendKey(const KeyboardInput& key, std::string* error) {
    const uint16_t evdev = ScanCodeToEvdev(key.scan_code);
    const int keycode = evdev + kEvdevToXKeyCodeOffset;
    // X key codes fit in one byte. With the offset of 8, evdev 30 becomes key code 38, and
    // anything above evdev 247 is refused, as is 0, which stands for an unknown scan code.
    if (evdev == 0 || keycode > 255) {
      *error = "scan code " + Hex(key.scan_code) + " names no key";
      return false;
    }
    Fake((key.flags & KeyboardInput::kKeyUp) ? XCB_KEY_RELEASE : XCB_KEY_PRESS,
         static_cast<uint8_t>(keycode));
    return true;
  }

  bool SendMouse(const MouseInput& mouse, std::string* error) {
    MouseActions actions;
    // Decoding comes first, so a refused record has no partial effect.
    if (!DecodeMouse(mouse, &actions, error)) return false;
    // The move goes before buttons and wheel, so that a click in the same record lands at the new
    // position.
    if (actions.move) {
      if (actions.absolute) {
        Fake(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(AbsoluteToPixel(actions.dx, width_)),
             static_cast<int16_t>(AbsoluteToPixel(actions.dy, height_)));
      } else {
        Fake(XCB_MOTION_NOTIFY, 1, ClampToInt16(actions.dx), ClampToInt16(actions.dy));
      }
    }
    for (const MouseActions::ButtonChange& change : actions.buttons) {
      const uint8_t button = change.button == MouseActions::Button::kLeft     ? 1
                             : change.button == MouseActions::Button::kMiddle ? 2
                                                                              : 3;
      Fake(change.down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
    }
    // The sign picks the button and the size the number of clicks: +2 is two clicks of button 4,
    // -1 one click of 5. Zero also selects 5, but clicks it no times.
    Click(actions.vertical_notches > 0 ? 4 : 5, std::abs(actions.vertical_notches));
    Click(actions.horizontal_notches > 0 ? 7 : 6, std::abs(actions.horizontal_notches));
    return true;
  }

  // X has no wheel event of its own; one notch is a press and release pair.
  void Click(uint8_t button, int clicks) {
    for (int i = 0; i < clicks; ++i) {
      Fake(XCB_BUTTON_PRESS, button);
      Fake(XCB_BUTTON_RELEASE, button);
    }
  }

  // Motion is sent as 16-bit values. Clamping turns 40000 into 32767, where a plain cast would
  // wrap to -25536 and reverse the direction.
  static int16_t ClampToInt16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
  }

  const std::string display_;
  ScopedXcbConnection connection_;
  xcb_window_t root_ = XCB_NONE;
  // Root window size in pixels, taken from the connection setup and then kept current by
  // ReadEvents.
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

std::unique_ptr<X11InputSink> X11InputSink::Create(const std::string& display) {
  return std::make_unique<X11InputSinkImpl>(display);
}

}  // namespace duvazedi
