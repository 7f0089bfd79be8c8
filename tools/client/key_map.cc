#include "tools/client/key_map.h"

#include <cstring>

namespace duvazedi {

namespace {

// One physical key by its position. The names follow the US layout, so "KeyQ" is the same key
// whatever a local layout prints on it.
struct Key {
  int evdev;         // Linux input event code; X key code = evdev + 8
  uint16_t usage;    // usage ID on the keyboard page (7)
  const char* name;  // UI Events "code"
};

// Every key a PC keyboard has that the keyboard page names, in evdev order.
constexpr Key kKeys[] = {
    {1, 0x29, "Escape"},
    {2, 0x1E, "Digit1"},
    {3, 0x1F, "Digit2"},
    {4, 0x20, "Digit3"},
    {5, 0x21, "Digit4"},
    {6, 0x22, "Digit5"},
    {7, 0x23, "Digit6"},
    {8, 0x24, "Digit7"},
    {9, 0x25, "Digit8"},
    {10, 0x26, "Digit9"},
    {11, 0x27, "Digit0"},
    {12, 0x2D, "Minus"},
    {13, 0x2E, "Equal"},
    {14, 0x2A, "Backspace"},
    {15, 0x2B, "Tab"},
    {16, 0x14, "KeyQ"},
    {17, 0x1A, "KeyW"},
    {18, 0x08, "KeyE"},
    {19, 0x15, "KeyR"},
    {20, 0x17, "KeyT"},
    {21, 0x1C, "KeyY"},
    {22, 0x18, "KeyU"},
    {23, 0x0C, "KeyI"},
    {24, 0x12, "KeyO"},
    {25, 0x13, "KeyP"},
    {26, 0x2F, "BracketLeft"},
    {27, 0x30, "BracketRight"},
    {28, 0x28, "Enter"},
    {29, 0xE0, "ControlLeft"},
    {30, 0x04, "KeyA"},
    {31, 0x16, "KeyS"},
    {32, 0x07, "KeyD"},
    {33, 0x09, "KeyF"},
    {34, 0x0A, "KeyG"},
    {35, 0x0B, "KeyH"},
    {36, 0x0D, "KeyJ"},
    {37, 0x0E, "KeyK"},
    {38, 0x0F, "KeyL"},
    {39, 0x33, "Semicolon"},
    {40, 0x34, "Quote"},
    {41, 0x35, "Backquote"},
    {42, 0xE1, "ShiftLeft"},
    {43, 0x31, "Backslash"},
    {44, 0x1D, "KeyZ"},
    {45, 0x1B, "KeyX"},
    {46, 0x06, "KeyC"},
    {47, 0x19, "KeyV"},
    {48, 0x05, "KeyB"},
    {49, 0x11, "KeyN"},
    {50, 0x10, "KeyM"},
    {51, 0x36, "Comma"},
    {52, 0x37, "Period"},
    {53, 0x38, "Slash"},
    {54, 0xE5, "ShiftRight"},
    {55, 0x55, "NumpadMultiply"},
    {56, 0xE2, "AltLeft"},
    {57, 0x2C, "Space"},
    {58, 0x39, "CapsLock"},
    {59, 0x3A, "F1"},
    {60, 0x3B, "F2"},
    {61, 0x3C, "F3"},
    {62, 0x3D, "F4"},
    {63, 0x3E, "F5"},
    {64, 0x3F, "F6"},
    {65, 0x40, "F7"},
    {66, 0x41, "F8"},
    {67, 0x42, "F9"},
    {68, 0x43, "F10"},
    {69, 0x53, "NumLock"},
    {70, 0x47, "ScrollLock"},
    {71, 0x5F, "Numpad7"},
    {72, 0x60, "Numpad8"},
    {73, 0x61, "Numpad9"},
    {74, 0x56, "NumpadSubtract"},
    {75, 0x5C, "Numpad4"},
    {76, 0x5D, "Numpad5"},
    {77, 0x5E, "Numpad6"},
    {78, 0x57, "NumpadAdd"},
    {79, 0x59, "Numpad1"},
    {80, 0x5A, "Numpad2"},
    {81, 0x5B, "Numpad3"},
    {82, 0x62, "Numpad0"},
    {83, 0x63, "NumpadDecimal"},
    {86, 0x64, "IntlBackslash"},
    {87, 0x44, "F11"},
    {88, 0x45, "F12"},
    {89, 0x87, "IntlRo"},
    {96, 0x58, "NumpadEnter"},
    {97, 0xE4, "ControlRight"},
    {98, 0x54, "NumpadDivide"},
    {99, 0x46, "PrintScreen"},
    {100, 0xE6, "AltRight"},
    {102, 0x4A, "Home"},
    {103, 0x52, "ArrowUp"},
    {104, 0x4B, "PageUp"},
    {105, 0x50, "ArrowLeft"},
    {106, 0x4F, "ArrowRight"},
    {107, 0x4D, "End"},
    {108, 0x51, "ArrowDown"},
    {109, 0x4E, "PageDown"},
    {110, 0x49, "Insert"},
    {111, 0x4C, "Delete"},
    {113, 0x7F, "AudioVolumeMute"},
    {114, 0x81, "AudioVolumeDown"},
    {115, 0x80, "AudioVolumeUp"},
    {117, 0x67, "NumpadEqual"},
    {119, 0x48, "Pause"},
    {121, 0x85, "NumpadComma"},
    {124, 0x89, "IntlYen"},
    {125, 0xE3, "MetaLeft"},
    {126, 0xE7, "MetaRight"},
    {127, 0x65, "ContextMenu"},
    {183, 0x68, "F13"},
    {184, 0x69, "F14"},
    {185, 0x6A, "F15"},
    {186, 0x6B, "F16"},
    {187, 0x6C, "F17"},
    {188, 0x6D, "F18"},
    {189, 0x6E, "F19"},
    {190, 0x6F, "F20"},
    {191, 0x70, "F21"},
    {192, 0x71, "F22"},
    {193, 0x72, "F23"},
    {194, 0x73, "F24"},
};

// The usage page sits in the upper 16 bits and the usage ID in the lower 16, so Enter, 0x28,
// becomes 0x070028.
constexpr uint32_t kKeyboardPage = 0x070000;

// What a US layout gives for the characters of printable ASCII that need Shift, and for
// those that do not, by key name.
struct TypedCharacter {
  char character;
  // Must match a name in kKeys, or the character is refused as one without a key.
  const char* key;
  bool shift;
};
constexpr TypedCharacter kUsCharacters[] = {
    {' ', "Space", false},      {'!', "Digit1", true},        {'"', "Quote", true},
    {'#', "Digit3", true},      {'$', "Digit4", true},        {'%', "Digit5", true},
    {'&', "Digit7", true},      {'\'', "Quote", false},       {'(', "Digit9", true},
    {')', "Digit0", true},      {'*', "Digit8", true},        {'+', "Equal", true},
    {',', "Comma", false},      {'-', "Minus", false},        {'.', "Period", false},
    {'/', "Slash", false},      {':', "Semicolon", true},     {';', "Semicolon", false},
    {'<', "Comma", true},       {'=', "Equal", false},        {'>', "Period", true},
    {'?', "Slash", true},       {'@', "Digit2", true},        {'[', "BracketLeft", false},
    {'\\', "Backslash", false}, {']', "BracketRight", false}, {'^', "Digit6", true},
    {'_', "Minus", true},       {'`', "Backquote", false},    {'{', "BracketLeft", true},
    {'|', "Backslash", true},   {'}', "BracketRight", true},  {'~', "Backquote", true},
};

}  // namespace

// X key code 36 is event code 28, which is Enter. Codes in the gaps of the table, such as event
// code 84, and those below 8 find nothing and give 0.
uint32_t UsbUsageFromXKeycode(int x_keycode) {
  const int evdev = x_keycode - 8;
  for (const Key& key : kKeys) {
    if (key.evdev == evdev) return kKeyboardPage | key.usage;
  }
  return 0;
}

// The match is exact and minds the case: "Enter" is found and "enter" gives 0.
uint32_t UsbUsageFromKeyName(const std::string& name) {
  for (const Key& key : kKeys) {
    if (name == key.name) return kKeyboardPage | key.usage;
  }
  return 0;
}

// Gives one stroke for each character and leaves it to the caller to press and release Shift. It
// stops at the first character without a key, with the strokes before it still in |strokes|.
bool KeyStrokesForText(const std::string& text, std::vector<KeyStroke>* strokes,
                       std::string* error) {
  strokes->clear();
  // Goes byte by byte, so a character outside ASCII fails at the first byte of its UTF-8 form.
  for (char c : text) {
    // A fresh stroke has to start with usage 0, because the check below takes 0 to mean that no
    // branch found a key.
    KeyStroke stroke;
    if (c >= 'a' && c <= 'z') {
      // The names use capitals, so 'q' becomes "KeyQ". The capital letters below use the same keys
      // with Shift.
      stroke.usage = UsbUsageFromKeyName(std::string("Key") + static_cast<char>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      stroke.usage = UsbUsageFromKeyName(std::string("Key") + c);
      stroke.shift = true;
    } else if (c >= '0' && c <= '9') {
      stroke.usage = UsbUsageFromKeyName(std::string("Digit") + c);
    } else {
      // A tab or another control character has no entry here and is refused, even though Tab is a
      // key in kKeys.
      for (const TypedCharacter& typed : kUsCharacters) {
        if (typed.character == c) {
          stroke.usage = UsbUsageFromKeyName(typed.key);
          stroke.shift = typed.shift;
        }
      }
    }
    // Also catches a name that kKeys does not have. The cast to unsigned char keeps the reported
    // code positive where char is signed: the byte 0xC3 is given as 195 and not as -61.
    if (stroke.usage == 0) {
      *error = "a US keyboard has no key for the character with code " +
               std::to_string(static_cast<unsigned char>(c));
      return false;
    }
    strokes->push_back(stroke);
  }
  return true;
}

}  // namespace duvazedi
