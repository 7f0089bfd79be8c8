/*
 * Turns protocol key and mouse events into input records and hands them to a sink on the desktop
 * thread. What callers hold is a thin front: on the desktop thread it calls the injector directly,
 * elsewhere it posts a task that carries a copy of the event. The injector does the translation
 * and scales positions by the capturer's latest size, read under a lock. Destroying the front
 * clears the capturer pointer under that same lock, which is how tasks that run later know to do
 * nothing.
 */
#include "duvazedi/host/input/event_executor.h"

#include <ios>
#include <string>
#include <utility>

#include "base/lock.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/input/keyboard_scan_codes.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {

std::ostream& operator<<(std::ostream& out, const InputRecord& record) {
  // std::hex stays set on a stream, so without the restore the caller's later numbers would print
  // in hex too.
  std::ios_base::fmtflags saved = out.flags();
  if (record.type == InputRecord::KEYBOARD) {
    out << std::hex << "key vk=0x" << record.keyboard.virtual_key << " scan=0x"
        << record.keyboard.scan_code << " flags=0x" << record.keyboard.flags;
  } else {
    // mouse_data is unsigned but holds signed wheel amounts; the cast prints one notch down as
    // -120, not 4294967176.
    out << "mouse dx=" << record.mouse.dx << " dy=" << record.mouse.dy
        << " data=" << static_cast<int32_t>(record.mouse.mouse_data) << std::hex << " flags=0x"
        << record.mouse.flags;
  }
  out.flags(saved);
  return out;
}

namespace {

using protocol::ClipboardEvent;
using protocol::KeyEvent;
using protocol::MouseEvent;

// The desktop-thread half. Tasks in flight hold a reference, so it outlives the executor
// until they have run; the executor detaches it when it goes, and queued events then drop.
class Injector : public base::RefCountedThreadSafe<Injector> {
 public:
  Injector(Capturer* capturer, std::unique_ptr<InputSink> sink)
      : capturer_(capturer), sink_(std::move(sink)) {}

  // Taking the lock waits out a size read in progress, so once this returns the capturer is not
  // touched again and its owner may destroy it.
  void Detach() {
    base::AutoLock lock(capturer_lock_);
    capturer_ = nullptr;
  }

  // A non-zero USB usage alone decides the scan code; if it maps to none, the keycode is not tried
  // instead. The keycode's low 16 bits become the record's virtual key either way.
  void InjectKeyEvent(const KeyEvent& event) {
    if (!attached()) return;
    uint16_t scan_code;
    if (event.has_usb_keycode() && event.usb_keycode() != 0) {
      scan_code = UsbKeycodeToScanCode(event.usb_keycode());
      LOG(INFO) << std::hex << "Host received keycode: " << event.keycode()
                << " usb_keycode: " << event.usb_keycode() << " to scancode: " << scan_code;
    } else {
      scan_code = VirtualKeyToScanCode(static_cast<uint32_t>(event.keycode()));
    }
    // Zero means the lookup found no key. A usage that maps to nothing has been logged by now; a
    // keycode that does is dropped silently.
    if (scan_code == 0) return;

    KeyboardInput key;
    key.virtual_key = static_cast<uint16_t>(event.keycode() & 0xFFFF);
    key.scan_code = scan_code;
    // An extended key has 0xE0 in the high byte: 0xE01D sets the flag, 0x001E does not. The prefix
    // also stays in scan_code.
    if ((scan_code >> 8) == 0xE0) key.flags |= KeyboardInput::kExtendedKey;
    if (!event.pressed()) key.flags |= KeyboardInput::kKeyUp;
    Send(InputRecord::Keyboard(key), "Failed to inject a key event");
  }

  // The move, wheel and button parts are checked independently, so one event gives zero to four
  // records. The move goes first so that the wheel and button act at the new position.
  void InjectMouseEvent(const MouseEvent& event) {
    ScreenSize size;
    {
      // Held only while the size is copied; the sink runs without the lock, so a slow sink cannot
      // block Detach.
      base::AutoLock lock(capturer_lock_);
      if (!capturer_) return;
      size = capturer_->size_most_recent();
    }

    if (event.has_x() && event.has_y()) {
      const int64_t width = size.width();
      const int64_t height = size.height();
      // The divisors below are width - 1 and height - 1, so a size of 1 would divide by zero, and
      // 0 would give -1.
      if (width > 1 && height > 1) {
        // Maps 0..width-1 onto 0..kAbsoluteMax, so the last pixel reaches the maximum: x=1279 of
        // 1280 gives 65535. Division drops the fraction: x=640 of 1281 gives 32767.
        MouseInput move;
        // In 64 bits, then truncated to 32 as the record holds it: a client's far-off
        // coordinate must not overflow into undefined behaviour.
        move.dx = static_cast<int32_t>(event.x() * int64_t{MouseInput::kAbsoluteMax} / (width - 1));
        move.dy =
            static_cast<int32_t>(event.y() * int64_t{MouseInput::kAbsoluteMax} / (height - 1));
        move.flags = MouseInput::kMove | MouseInput::kAbsolute;
        Send(InputRecord::Mouse(move), "Failed to inject a mouse move event");
      }
    }

    // Both fields must be present, even if one is zero; a lone wheel_y scrolls nothing.
    if (event.has_wheel_x() && event.has_wheel_y()) {
      if (event.wheel_x() != 0) {
        MouseInput wheel;
        wheel.mouse_data = WheelData(event.wheel_x());
        wheel.flags = MouseInput::kHorizontalWheel;
        Send(InputRecord::Mouse(wheel), "Failed to inject a mouse wheel(x) event");
      }
      if (event.wheel_y() != 0) {
        MouseInput wheel;
        wheel.mouse_data = WheelData(event.wheel_y());
        wheel.flags = MouseInput::kWheel;
        Send(InputRecord::Mouse(wheel), "Failed to inject a mouse wheel(y) event");
      }
    }

    if (event.has_button() && event.has_button_down()) {
      MouseInput button;
      const bool down = event.button_down();
      switch (event.button()) {
        case MouseEvent::BUTTON_MIDDLE:
          button.flags = down ? MouseInput::kMiddleDown : MouseInput::kMiddleUp;
          break;
        case MouseEvent::BUTTON_RIGHT:
          button.flags = down ? MouseInput::kRightDown : MouseInput::kRightUp;
          break;
        default:  // BUTTON_LEFT, and any other value as well
          button.flags = down ? MouseInput::kLeftDown : MouseInput::kLeftUp;
          break;
      }
      Send(InputRecord::Mouse(button), "Failed to inject a mouse button event");
    }
  }

 private:
  friend class base::RefCountedThreadSafe<Injector>;
  ~Injector() = default;

  // Notches times the per-notch delta, wrapped to the record's 32 bits.
  static uint32_t WheelData(int32_t notches) {
    // The 64-bit product cannot overflow, and the conversion keeps its low 32 bits: -2 notches
    // give -240, stored as 4294967056.
    return static_cast<uint32_t>(static_cast<int64_t>(notches) * MouseInput::kWheelDelta);
  }

  bool attached() {
    base::AutoLock lock(capturer_lock_);
    return capturer_ != nullptr;
  }

  void Send(const InputRecord& record, const char* failure) {
    std::string error;
    if (!sink_->SendInput(record, &error)) LOG(ERROR) << failure << ": " << error;
  }

  base::Lock capturer_lock_;
  Capturer* capturer_;                     // Guarded by capturer_lock_; null once detached.
  const std::unique_ptr<InputSink> sink_;  // Desktop thread only.
};

class EventExecutorX11 : public EventExecutor {
 public:
  EventExecutorX11(base::MessageLoop* message_loop, Capturer* capturer,
                   std::unique_ptr<InputSink> sink)
      : desktop_(message_loop->message_loop_proxy()),
        injector_(base::MakeRefCounted<Injector>(capturer, std::move(sink))) {}
  // The sink is not destroyed here but with the injector's last reference, which a queued task may
  // still hold.
  ~EventExecutorX11() override { injector_->Detach(); }

  void InjectClipboardEvent(const ClipboardEvent& event) override {}

  void InjectKeyEvent(const KeyEvent& event) override {
    OnDesktopThread("duvazedi::EventExecutorX11::InjectKeyEvent", &Injector::InjectKeyEvent, event);
  }

  void InjectMouseEvent(const MouseEvent& event) override {
    OnDesktopThread("duvazedi::EventExecutorX11::InjectMouseEvent", &Injector::InjectMouseEvent,
                    event);
  }

 private:
  // Injects here when on the desktop thread, else posts a copy of the event there.
  template <typename Event>
  void OnDesktopThread(const char* task_name, void (Injector::*method)(const Event&),
                       const Event& event) {
    if (!desktop_->BelongsToCurrentThread()) {
      // The lambda captures this local reference rather than the executor, which may be gone when
      // the task runs. The event is captured by value because the caller's object need not outlive
      // the call.
      scoped_refptr<Injector> injector = injector_;
      desktop_->PostTask(task_name, base::Closure([injector, method, event] {
                           (injector.get()->*method)(event);
                         }));
      return;
    }
    (injector_.get()->*method)(event);
  }

  const scoped_refptr<base::MessageLoopProxy> desktop_;
  const scoped_refptr<Injector> injector_;
};

}  // namespace

std::unique_ptr<EventExecutor> EventExecutor::Create(base::MessageLoop* message_loop,
                                                     Capturer* capturer,
                                                     std::unique_ptr<InputSink> sink) {
  // The constructor dereferences message_loop, and the injector uses the capturer and sink without
  // a null check of its own at the start.
  CHECK(message_loop && capturer && sink);
  return std::make_unique<EventExecutorX11>(message_loop, capturer, std::move(sink));
}

}  // namespace duvazedi
