// Physical keys as the protocol sends them: USB HID usages (page 7, the keyboard), so
// that the host's keyboard layout, not the helper's, decides which character a key makes.
#ifndef TOOLS_CLIENT_KEY_MAP_H_
#define TOOLS_CLIENT_KEY_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

// The usage of the key with X key code |x_keycode| (evdev code + 8, as every X server on
// Linux numbers them); 0 for keys the protocol has no usage for.
uint32_t UsbUsageFromXKeycode(int x_keycode);

// The usage of the key named as in the UI Events "code" values ("KeyA", "Digit1",
// "ShiftLeft", "Enter", "ArrowUp", "F5", "IntlBackslash" ...); 0 for an unknown name.
uint32_t UsbUsageFromKeyName(const std::string& name);

// The key presses that type |text| on a US layout: for each character its usage, with
// Left Shift held where the character needs it. The host's layout still decides what
// appears (on a German host "z" comes out as "y"). False, naming the character, when
// |text| has one a US keyboard cannot type.
struct KeyStroke {
  uint32_t usage = 0;
  bool shift = false;
};
bool KeyStrokesForText(const std::string& text, std::vector<KeyStroke>* strokes,
                       std::string* error);

constexpr uint32_t kUsbLeftShift = 0x0700E1;

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_KEY_MAP_H_
