// A mouse record taken apart into what every platform's injector sends, in order: a move,
// button presses and releases, wheel notches.
#ifndef PLATFORM_INPUT_MOUSE_ACTIONS_H_
#define PLATFORM_INPUT_MOUSE_ACTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "duvazedi/host/input/input_sink.h"

namespace duvazedi {

struct MouseActions {
  enum class Button { kLeft, kMiddle, kRight };
  struct ButtonChange {
    Button button;
    bool down;
    friend bool operator==(const ButtonChange&, const ButtonChange&) = default;
  };

  // Whole notches sent for one record at most: a real wheel moves a few per event, and a
  // wild value must not keep the thread scrolling for minutes.
  static constexpr int kMaximumWheelNotches = 100;

  bool move = false;
  bool absolute = false;  // dx, dy run from 0 to MouseInput::kAbsoluteMax
  int32_t dx = 0, dy = 0;
  std::vector<ButtonChange> buttons;  // each button's press before its release
  int vertical_notches = 0;           // positive: away from the user
  int horizontal_notches = 0;         // positive: to the right
};

// False, with the reason, for flags no platform knows.
bool DecodeMouse(const MouseInput& mouse, MouseActions* actions, std::string* error);

// 0..MouseInput::kAbsoluteMax to 0..size-1, rounded to the nearest pixel.
int AbsoluteToPixel(int32_t absolute, int size);

// The Linux input code of a button (BTN_LEFT ...).
uint32_t EvdevButton(MouseActions::Button button);

}  // namespace duvazedi

#endif  // PLATFORM_INPUT_MOUSE_ACTIONS_H_
