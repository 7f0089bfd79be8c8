#include "platform/input/scan_code_to_evdev.h"

#include <linux/input-event-codes.h>

#include <cstddef>

namespace duvazedi {

namespace {

struct ScanCodeKey {
  uint16_t scan_code;
  uint16_t key;
};

// Plain codes above the range where scan code and evdev code are one number. F13-F24 are
// where the host's USB table puts them.
constexpr ScanCodeKey kHighPlainKeys[] = {
    {0x5B, KEY_F13}, {0x5C, KEY_F14}, {0x5D, KEY_F15}, {0x63, KEY_F16}, {0x64, KEY_F17},
    {0x65, KEY_F18}, {0x66, KEY_F19}, {0x67, KEY_F20}, {0x68, KEY_F21}, {0x69, KEY_F22},
    {0x6A, KEY_F23}, {0x6B, KEY_F24}, {0x7D, KEY_YEN},
};

// Codes with the E0 prefix (and Pause, the one E1 code).
constexpr ScanCodeKey kPrefixedKeys[] = {
    {0xE008, KEY_UNDO},     {0xE00A, KEY_PASTE},      {0xE010, KEY_PREVIOUSSONG},
    {0xE017, KEY_CUT},      {0xE018, KEY_COPY},       {0xE019, KEY_NEXTSONG},
    {0xE01C, KEY_KPENTER},  {0xE01D, KEY_RIGHTCTRL},  {0xE01E, KEY_MAIL},
    {0xE020, KEY_MUTE},     {0xE022, KEY_PLAYPAUSE},  {0xE024, KEY_STOPCD},
    {0xE02C, KEY_EJECTCD},  {0xE02E, KEY_VOLUMEDOWN}, {0xE030, KEY_VOLUMEUP},
    {0xE032, KEY_HOMEPAGE}, {0xE035, KEY_KPSLASH},    {0xE037, KEY_SYSRQ},
    {0xE038, KEY_RIGHTALT}, {0xE03B, KEY_HELP},       {0xE047, KEY_HOME},
    {0xE048, KEY_UP},       {0xE049, KEY_PAGEUP},     {0xE04B, KEY_LEFT},
    {0xE04D, KEY_RIGHT},    {0xE04F, KEY_END},        {0xE050, KEY_DOWN},
    {0xE051, KEY_PAGEDOWN}, {0xE052, KEY_INSERT},     {0xE053, KEY_DELETE},
    {0xE05B, KEY_LEFTMETA}, {0xE05C, KEY_RIGHTMETA},  {0xE05D, KEY_COMPOSE},
    {0xE065, KEY_SEARCH},   {0xE066, KEY_BOOKMARKS},  {0xE067, KEY_REFRESH},
    {0xE068, KEY_STOP},     {0xE069, KEY_FORWARD},    {0xE06A, KEY_BACK},
    {0xE11D, KEY_PAUSE},
};

template <size_t N>
uint16_t Find(const ScanCodeKey (&table)[N], uint16_t scan_code) {
  for (const ScanCodeKey& entry : table) {
    if (entry.scan_code == scan_code) return entry.key;
  }
  return 0;
}

}  // namespace

uint16_t ScanCodeToEvdev(uint16_t scan_code) {
  // Escape (01) to F12 (58): the evdev codes were numbered after these scan codes.
  static_assert(KEY_ESC == 0x01 && KEY_A == 0x1E && KEY_KPDOT == 0x53 && KEY_102ND == 0x56 &&
                KEY_F12 == 0x58);
  if (scan_code >= 0x01 && scan_code <= 0x58) {
    // 0x54 is what Alt+Print Screen sends on some keyboards; evdev has no code 84.
    if (scan_code == 0x54) return 0;
    return scan_code;
  }
  if (scan_code <= 0xFF) return Find(kHighPlainKeys, scan_code);
  return Find(kPrefixedKeys, scan_code);
}

}  // namespace duvazedi
