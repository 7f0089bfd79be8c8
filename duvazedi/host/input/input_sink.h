// Synthetic input records, and the sink that delivers them to the display.
//
// The event executor turns the client's events into these records and hands them, one at a
// time, to an InputSink. A record keeps the shape of the operating system's own synthetic
// input: a keyboard record names a key by virtual key and 16-bit scan code (set 1; a code
// with the E0 prefix carries 0xE0 in its high byte), a mouse record carries dx, dy, wheel
// data and flags. Everything the executor decides is visible in the records, so tests check
// it exactly; the platform only turns records into its own calls.
#ifndef DUVAZEDI_HOST_INPUT_INPUT_SINK_H_
#define DUVAZEDI_HOST_INPUT_INPUT_SINK_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace duvazedi {

struct KeyboardInput {
  static constexpr uint32_t kExtendedKey = 0x0001;  // the scan code has the E0 prefix
  static constexpr uint32_t kKeyUp = 0x0002;

  uint16_t virtual_key = 0;
  uint16_t scan_code = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t extra_info = 0;

  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

struct MouseInput {
  static constexpr uint32_t kMove = 0x0001;
  static constexpr uint32_t kLeftDown = 0x0002;
  static constexpr uint32_t kLeftUp = 0x0004;
  static constexpr uint32_t kRightDown = 0x0008;
  static constexpr uint32_t kRightUp = 0x0010;
  static constexpr uint32_t kMiddleDown = 0x0020;
  static constexpr uint32_t kMiddleUp = 0x0040;
  static constexpr uint32_t kWheel = 0x0800;            // vertical; positive is away from the user
  static constexpr uint32_t kHorizontalWheel = 0x1000;  // positive is to the right
  static constexpr uint32_t kAbsolute = 0x8000;

  // Wheel data per notch.
  static constexpr int32_t kWheelDelta = 120;
  // Absolute positions run from 0 to this on both axes, whatever the screen's size.
  static constexpr int32_t kAbsoluteMax = 65535;

  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t mouse_data = 0;  // wheel records: a signed multiple of kWheelDelta
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t extra_info = 0;

  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

struct InputRecord {
  enum Type : uint32_t {
    MOUSE = 0,
    KEYBOARD = 1,
  };

  static InputRecord Mouse(const MouseInput& mouse) {
    InputRecord record;
    record.mouse = mouse;
    return record;
  }
  static InputRecord Keyboard(const KeyboardInput& keyboard) {
    InputRecord record;
    record.type = KEYBOARD;
    record.keyboard = keyboard;
    return record;
  }

  Type type = MOUSE;
  MouseInput mouse;        // MOUSE records only
  KeyboardInput keyboard;  // KEYBOARD records only

  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// "key vk=0x41 scan=0x1e flags=0x2" or "mouse dx=.. dy=.. data=.. flags=0x8001", for logs
// and test failures.
std::ostream& operator<<(std::ostream& out, const InputRecord& record);

// Used on one thread only, the desktop thread, from the first record on; it may be created
// and destroyed elsewhere. Records are delivered in the order given.
class InputSink {
 public:
  virtual ~InputSink() = default;

  // Delivers one record. False, with the platform's reason in |error|, when it could not;
  // the sink stays usable for the next record.
  virtual bool SendInput(const InputRecord& record, std::string* error) = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_INPUT_SINK_H_
