/*
 * Injects keyboard and mouse records into a wlroots compositor through its virtual keyboard and
 * virtual pointer protocols. The first SendInput connects, binds the globals, learns the output's
 * size and the seat's keymap, and creates both devices; later calls reuse them. A lost connection
 * or a failed setup tears everything down, so the next record starts afresh. Key records also pass
 * through a local xkb state, from which the modifier updates sent to the compositor are computed.
 * Listener callbacks run inside the connection's dispatching and write to the same members that
 * the senders read.
 */
#include "platform/wayland/wlr_input_sink.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/logging.h"
#include "platform/input/mouse_actions.h"
#include "platform/input/scan_code_to_evdev.h"
#include "platform/wayland/injected_input_clock.h"
#include "platform/wayland/shm_file.h"
#include "platform/wayland/wayland_connection.h"

namespace duvazedi {

namespace {

struct XkbContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct XkbStateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// Protocol timestamps are 32-bit milliseconds with no fixed starting point, so the cast may wrap
// (about every 49.7 days) without harm; what counts is the difference between events.
uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

class WlrInputSinkImpl : public InputSink {
 public:
  explicit WlrInputSinkImpl(std::string display) : display_(std::move(display)) {}

  ~WlrInputSinkImpl() override { Disconnect(); }

  bool SendInput(const InputRecord& record, std::string* error) override {
    if (!EnsureConnected(error)) return false;
    // Takes in what has arrived without waiting, so a changed output mode is known before
    // positions are scaled, and a dead connection is noticed before anything is queued on it.
    if (!connection_->Dispatch(0)) return Broken(error);
    const bool sent = record.type == InputRecord::KEYBOARD ? SendKey(record.keyboard, error)
                                                           : SendMouse(record.mouse, error);
    // A record that cannot be translated, such as an unknown scan code, fails alone: the
    // connection and the devices stay up for the next one.
    if (!sent) return false;
    NoteInjectedInput();
    // The requests above were only queued in the client's buffer; this flushes them, again without
    // waiting.
    if (!connection_->Dispatch(0)) return Broken(error);
    return true;
  }

 private:
  // The text must be built first: ErrorText reads the display, which Disconnect closes.
  bool Broken(std::string* error) {
    *error = "the Wayland connection broke: " + connection_->ErrorText();
    Disconnect();
    return false;
  }

  // Serves the destructor, a broken connection and a half-finished setup alike, so each pointer
  // may be null. Devices go before the managers and the seat they came from, and everything goes
  // before the connection. Clearing the pointers makes a second call harmless.
  void Disconnect() {
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (seat_keyboard_) wl_keyboard_destroy(seat_keyboard_);
    if (pointer_manager_) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
    // This manager's interface has no destroy request, so just the client's proxy is freed.
    if (keyboard_manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboard_manager_));
    if (output_) wl_output_destroy(output_);
    if (seat_) wl_seat_destroy(seat_);
    pointer_ = nullptr;
    keyboard_ = nullptr;
    seat_keyboard_ = nullptr;
    pointer_manager_ = nullptr;
    keyboard_manager_ = nullptr;
    output_ = nullptr;
    seat_ = nullptr;
    // Delivers the destroy requests before the socket closes. On a broken connection it fails, and
    // the result does not matter.
    if (connection_) connection_->Roundtrip();
    connection_.reset();
    state_.reset();
  }

  // connection_ alone marks the sink as connected. Each failure after it is set must therefore go
  // through Disconnect or Broken, or later records would be sent to devices that were not made.
  bool EnsureConnected(std::string* error) {
    if (connection_) return true;
    connection_ = WaylandConnection::Connect(display_, error);
    if (!connection_) return false;
    seat_ = connection_->Bind<wl_seat>(&wl_seat_interface, 5);
    // At version 1 an output sends its geometry and modes but no done or scale events; those
    // handlers merely fill the listener.
    output_ = connection_->Bind<wl_output>(&wl_output_interface, 1);
    keyboard_manager_ = connection_->Bind<zwp_virtual_keyboard_manager_v1>(
        &zwp_virtual_keyboard_manager_v1_interface, 1);
    pointer_manager_ = connection_->Bind<zwlr_virtual_pointer_manager_v1>(
        &zwlr_virtual_pointer_manager_v1_interface, 2);
    if (!seat_ || !output_ || !keyboard_manager_ || !pointer_manager_) {
      *error = !seat_ || !output_ ? "the compositor has no seat or output"
               : !keyboard_manager_
                   ? "the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)"
                   : "the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1)";
      Disconnect();
      return false;
    }
    static const wl_seat_listener kSeatListener = {&OnSeatCapabilities, &OnSeatName};
    wl_seat_add_listener(seat_, &kSeatListener, this);
    static const wl_output_listener kOutputListener = {&OnOutputGeometry, &OnOutputMode,
                                                       &OnOutputDone, &OnOutputScale};
    wl_output_add_listener(output_, &kOutputListener, this);
    // Capabilities, the output's mode and, when the seat has a keyboard, its keymap.
    if (!connection_->Roundtrip() || !connection_->Roundtrip()) return Broken(error);
    if (!MakeKeyboard(error)) {
      Disconnect();
      return false;
    }
    // The request that names an output exists from version 2 on; sending it to an older manager
    // would be a protocol error. Naming the output ties absolute positions to the one whose size
    // was read.
    pointer_ =
        zwlr_virtual_pointer_manager_v1_get_version(pointer_manager_) >= 2
            ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointer_manager_,
                                                                                 seat_, output_)
            : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager_, seat_);
    if (!connection_->Roundtrip()) return Broken(error);
    return true;
  }

  // The virtual keyboard, with the seat keyboard's keymap when there is one (the local
  // user's layout), else the system's default keymap.
  bool MakeKeyboard(std::string* error) {
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context_) {
      *error = "cannot make a keyboard context";
      return false;
    }
    std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap;
    if (!seat_keymap_.empty()) {
      keymap.reset(xkb_keymap_new_from_string(context_.get(), seat_keymap_.c_str(),
                                              XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    // Also reached when the seat's keymap was received but does not compile.
    if (!keymap) {
      keymap.reset(xkb_keymap_new_from_names(context_.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    if (!keymap) {
      *error = "cannot make a keymap";
      return false;
    }
    // The compiled keymap is written out again, even when it came from text, so the compositor and
    // state_ work from the same one. The string is allocated by xkbcommon and belongs to the
    // caller.
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) {
      *error = "cannot write the keymap";
      return false;
    }
    // The terminating zero is part of the size, both in the file and in the request.
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<ShmFile> file = ShmFile::Create("zevodederi-keymap", size, error);
    if (file) std::memcpy(file->data(), text, size);
    // Freed before the file is checked, so the failing path does not leak it.
    std::free(text);
    if (!file) return false;
    // The state holds its own reference to the keymap, so the local pointer may go at the end of
    // the method.
    state_.reset(xkb_state_new(keymap.get()));
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
    // The protocol demands a keymap before the first key event, so this belongs to making the
    // device.
    zwp_virtual_keyboard_v1_keymap(keyboard_, XKB_KEYMAP_FORMAT_TEXT_V1, file->fd(),
                                   static_cast<uint32_t>(size));
    // The compositor reads the keymap before the roundtrip returns; the file may go then.
    if (!connection_->Roundtrip()) {
      *error = "the compositor refused the virtual keyboard: " + connection_->ErrorText();
      return false;
    }
    // A new xkb state has no modifiers set and layout 0. Values left from an earlier connection
    // could equal the next ones and suppress an update the new device needs.
    mods_ = {};
    return true;
  }

  bool SendKey(const KeyboardInput& key, std::string* error) {
    const uint16_t evdev = ScanCodeToEvdev(key.scan_code);
    // Zero is the converter's answer for a scan code without a key. It is refused before anything
    // is sent, so state_ and the compositor stay in step.
    if (evdev == 0) {
      char text[64];
      std::snprintf(text, sizeof(text), "scan code 0x%X names no key", key.scan_code);
      *error = text;
      return false;
    }
    const bool up = key.flags & KeyboardInput::kKeyUp;
    zwp_virtual_keyboard_v1_key(
        keyboard_, NowMs(), evdev,
        up ? WL_KEYBOARD_KEY_STATE_RELEASED : WL_KEYBOARD_KEY_STATE_PRESSED);
    // xkb numbers keys as X does, evdev + 8.
    xkb_state_update_key(state_.get(), evdev + kEvdevToXKeyCodeOffset,
                         up ? XKB_KEY_UP : XKB_KEY_DOWN);
    // The virtual keyboard's client must report modifiers itself. Pressing Shift changes the
    // depressed mask, so an update follows the key; pressing a letter next normally leaves all
    // four values alone and sends none. Releasing Shift changes the mask back and sends another.
    const Mods mods = {xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                       xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED),
                       xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED),
                       xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE)};
    if (!(mods == mods_)) {
      mods_ = mods;
      zwp_virtual_keyboard_v1_modifiers(keyboard_, mods.depressed, mods.latched, mods.locked,
                                        mods.group);
    }
    return true;
  }

  // Turns one record into a single pointer frame: movement first, then buttons, then scrolling, so
  // a click that comes with a move lands at the new position.
  bool SendMouse(const MouseInput& mouse, std::string* error) {
    MouseActions actions;
    if (!DecodeMouse(mouse, &actions, error)) return false;
    const uint32_t time = NowMs();
    if (actions.move && actions.absolute) {
      // The size stays 0 until a current mode arrives. Without it there is nothing to scale to,
      // and a zero extent would be meaningless to the compositor.
      if (width_ <= 0 || height_ <= 0) {
        *error = "the output's size is not known";
        return false;
      }
      // The compositor reads the position as a fraction of the extent sent along: x = 960 with a
      // width of 1920 is the middle of the output.
      zwlr_virtual_pointer_v1_motion_absolute(
          pointer_, time, static_cast<uint32_t>(AbsoluteToPixel(actions.dx, width_)),
          static_cast<uint32_t>(AbsoluteToPixel(actions.dy, height_)),
          static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    } else if (actions.move) {
      // Relative motion travels in 24.8 fixed point, so a dx of 3 is sent as 768.
      zwlr_virtual_pointer_v1_motion(pointer_, time, wl_fixed_from_int(actions.dx),
                                     wl_fixed_from_int(actions.dy));
    }
    for (const MouseActions::ButtonChange& change : actions.buttons) {
      zwlr_virtual_pointer_v1_button(
          pointer_, time, EvdevButton(change.button),
          change.down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    }
    // Scrolling: a notch away from the user is a negative step on the vertical axis.
    Scroll(time, WL_POINTER_AXIS_VERTICAL_SCROLL, -actions.vertical_notches);
    Scroll(time, WL_POINTER_AXIS_HORIZONTAL_SCROLL, actions.horizontal_notches);
    // Closes the group, so the compositor handles the events above as one. It is sent even when
    // the record held no action.
    zwlr_virtual_pointer_v1_frame(pointer_);
    return true;
  }

  // Sends both the distance and the count of wheel clicks: two notches away from the user arrive
  // here as -2 and go out as a distance of -30 with -2 discrete steps. Zero sends nothing, so an
  // unused axis causes no event.
  void Scroll(uint32_t time, uint32_t axis, int notches) {
    if (notches == 0) return;
    // The step a wheel notch scrolls in libinput's units.
    constexpr int kStepPerNotch = 15;
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axis,
                                          wl_fixed_from_int(kStepPerNotch * notches), notches);
  }

  static WlrInputSinkImpl* Self(void* data) { return static_cast<WlrInputSinkImpl*>(data); }
  static void OnSeatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    WlrInputSinkImpl* self = Self(data);
    // Capabilities may be announced again when devices come or go; the second test keeps the first
    // keyboard from being replaced and leaked.
    if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) || self->seat_keyboard_) return;
    static const wl_keyboard_listener kListener = {&OnKeymap, &OnEnter,     &OnLeave,
                                                   &OnKey,    &OnModifiers, &OnRepeatInfo};
    self->seat_keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->seat_keyboard_, &kListener, self);
  }
  static void OnSeatName(void*, wl_seat*, const char*) {}
  // The receiver owns the descriptor, so it is closed on each path, including an unknown format or
  // a failed mapping. In those cases the stored keymap stays as it was, and if it is empty
  // MakeKeyboard takes the default one.
  static void OnKeymap(void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
    WlrInputSinkImpl* self = Self(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // strnlen leaves out the terminating zero and stops at the end of the mapping if there is
        // none.
        self->seat_keymap_.assign(static_cast<const char*>(text),
                                  strnlen(static_cast<const char*>(text), size));
        munmap(text, size);
      }
    }
    close(fd);
  }
  static void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
  static void OnOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                               const char*, const char*, int32_t) {}
  static void OnOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                           int32_t) {
    // An output may list several modes, but only the current one gives the size that absolute
    // positions are scaled to.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    Self(data)->width_ = width;
    Self(data)->height_ = height;
  }
  static void OnOutputDone(void*, wl_output*) {}
  static void OnOutputScale(void*, wl_output*, int32_t) {}

  // The last modifier state sent, compared as a whole so that a change in any one field triggers
  // an update.
  struct Mods {
    uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    friend bool operator==(const Mods&, const Mods&) = default;
  };

  const std::string display_;
  std::unique_ptr<WaylandConnection> connection_;
  wl_seat* seat_ = nullptr;
  wl_output* output_ = nullptr;
  wl_keyboard* seat_keyboard_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  // Empty until the seat's keyboard sends a keymap, which it does not do on a seat without a
  // keyboard.
  std::string seat_keymap_;
  std::unique_ptr<xkb_context, XkbContextDeleter> context_;
  std::unique_ptr<xkb_state, XkbStateDeleter> state_;
  Mods mods_;
  int width_ = 0, height_ = 0;
};

}  // namespace

// Makes no connection yet, so a missing compositor or protocol shows up as an error from the first
// SendInput rather than here.
std::unique_ptr<InputSink> WlrInputSink::Create(const std::string& display) {
  return std::make_unique<WlrInputSinkImpl>(display);
}

}  // namespace duvazedi
