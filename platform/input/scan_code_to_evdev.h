// Scan codes (set 1, E0/E1 prefix in the high byte) to Linux input key codes, which the X
// server's evdev keycode map turns into X key codes by adding 8. Both identify a physical
// key, so a key lands in the same place whatever keyboard layout the display uses.
#ifndef PLATFORM_INPUT_SCAN_CODE_TO_EVDEV_H_
#define PLATFORM_INPUT_SCAN_CODE_TO_EVDEV_H_

#include <cstdint>

namespace duvazedi {

// The KEY_* code of |scan_code|, or 0 when it names no key we know.
uint16_t ScanCodeToEvdev(uint16_t scan_code);

// evdev codes sit 8 below X key codes.
constexpr int kEvdevToXKeyCodeOffset = 8;

}  // namespace duvazedi

#endif  // PLATFORM_INPUT_SCAN_CODE_TO_EVDEV_H_
