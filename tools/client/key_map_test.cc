/*
 * Pins the key map to fixed pairs: X key codes, key names and typed text must lead to the expected
 * USB usages, and input outside the map to 0 or false. The tables are spot checks, while one sweep
 * over the key codes 0 to 255 guards the map as a whole. The tests call the functions directly and
 * share no state.
 */
#include "tools/client/key_map.h"

#include <gtest/gtest.h>

#include <set>

namespace duvazedi {
namespace {

// X key codes of an evdev keyboard (evdev code + 8), as xev shows them.
TEST(KeyMapTest, XKeycodesBecomeUsbUsages) {
  struct Case {
    int x_keycode;
    uint32_t usage;
  };
  for (Case c : {Case{38, 0x070004},   // A
                 Case{52, 0x07001D},   // Z (Y on a German keyboard)
                 Case{29, 0x07001C},   // Y
                 Case{10, 0x07001E},   // 1
                 Case{19, 0x070027},   // 0
                 Case{36, 0x070028},   // Return
                 Case{9, 0x070029},    // Escape
                 Case{50, 0x0700E1},   // left Shift
                 Case{62, 0x0700E5},   // right Shift
                 Case{108, 0x0700E6},  // right Alt (AltGr)
                 Case{94, 0x070064},   // the key left of Z on ISO keyboards
                 Case{111, 0x070052},  // up
                 Case{119, 0x07004C},  // Delete
                 Case{104, 0x070058},  // keypad Enter
                 Case{76, 0x070043},   // F10
                 Case{95, 0x070044},   // F11
                 Case{96, 0x070045},   // F12
                 Case{133, 0x0700E3}}) {
    EXPECT_EQ(c.usage, UsbUsageFromXKeycode(c.x_keycode)) << c.x_keycode;
  }
  EXPECT_EQ(0u, UsbUsageFromXKeycode(0));
  EXPECT_EQ(0u, UsbUsageFromXKeycode(8));    // evdev 0 is no key
  EXPECT_EQ(0u, UsbUsageFromXKeycode(255));  // nothing there
}

TEST(KeyMapTest, EveryXKeycodeHasAtMostOneUsageAndNoUsageTwoKeys) {
  std::set<uint32_t> usages;
  for (int x = 0; x < 256; ++x) {
    const uint32_t usage = UsbUsageFromXKeycode(x);
    if (usage == 0) continue;
    // The upper 16 bits must be the keyboard page: 0x0700E1 masked this way gives 0x070000.
    EXPECT_EQ(0x070000u, usage & 0xFFFF0000u) << x;
    // insert reports false for a usage already seen, which would mean two physical keys the host
    // could not tell apart.
    EXPECT_TRUE(usages.insert(usage).second) << "usage " << std::hex << usage << " twice";
  }
  // Keeps the sweep from passing on a nearly empty map, whose zeros are all skipped above.
  EXPECT_GT(usages.size(), 100u);
}

TEST(KeyMapTest, NamesAreTheUiEventsCodes) {
  EXPECT_EQ(0x070004u, UsbUsageFromKeyName("KeyA"));
  EXPECT_EQ(0x070028u, UsbUsageFromKeyName("Enter"));
  EXPECT_EQ(0x0700E1u, UsbUsageFromKeyName("ShiftLeft"));
  EXPECT_EQ(0x07002Du, UsbUsageFromKeyName("Minus"));
  EXPECT_EQ(0x070064u, UsbUsageFromKeyName("IntlBackslash"));
  // Names are matched with their case, so this is not "KeyA".
  EXPECT_EQ(0u, UsbUsageFromKeyName("keya"));
  EXPECT_EQ(0u, UsbUsageFromKeyName(""));
}

TEST(KeyMapTest, TextIsKeyedAsOnAUsKeyboard) {
  std::vector<KeyStroke> strokes;
  std::string error;
  // "1" and "!" share usage 0x07001E, as "-" and "_" share 0x07002D; just the shift flag tells
  // them apart.
  ASSERT_TRUE(KeyStrokesForText("aZ1!-_ ", &strokes, &error)) << error;
  const std::vector<std::pair<uint32_t, bool>> want = {
      {0x070004, false}, {0x07001D, true}, {0x07001E, false}, {0x07001E, true},
      {0x07002D, false}, {0x07002D, true}, {0x07002C, false}};
  // Stops the test on a wrong count, since the loop indexes strokes up to want's size.
  ASSERT_EQ(want.size(), strokes.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].first, strokes[i].usage) << i;
    EXPECT_EQ(want[i].second, strokes[i].shift) << i;
  }
  EXPECT_FALSE(KeyStrokesForText("tab\there", &strokes, &error));
  EXPECT_NE(std::string::npos, error.find("code 9")) << error;
  EXPECT_FALSE(KeyStrokesForText("\xc3\xa9", &strokes, &error));
}

}  // namespace
}  // namespace duvazedi
