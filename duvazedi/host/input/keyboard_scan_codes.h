// Where a key's scan code comes from: the client's USB usage, or failing that its
// virtual-key code. Scan codes are set 1, 16 bits, with an E0 (or E1) prefix in the high
// byte; 0 means there is no such key.
#ifndef DUVAZEDI_HOST_INPUT_KEYBOARD_SCAN_CODES_H_
#define DUVAZEDI_HOST_INPUT_KEYBOARD_SCAN_CODES_H_

#include <cstdint>

namespace duvazedi {

// |usage|: the usage page in the upper 16 bits, the usage ID in the lower 16.
uint16_t UsbKeycodeToScanCode(uint32_t usage);

// The key a virtual-key code names on a US keyboard. Keys that exist under two codes agree
// with UsbKeycodeToScanCode (F13-F24 and the media keys give the same codes both ways), so
// both paths reach the same physical key.
uint16_t VirtualKeyToScanCode(uint32_t virtual_key);

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_KEYBOARD_SCAN_CODES_H_
