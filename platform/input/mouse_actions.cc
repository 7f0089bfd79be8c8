#include "platform/input/mouse_actions.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace duvazedi {

namespace {

int Notches(int32_t data) {
  const int64_t notches = std::abs(static_cast<int64_t>(data)) / MouseInput::kWheelDelta;
  const int bounded =
      static_cast<int>(std::min<int64_t>(notches, MouseActions::kMaximumWheelNotches));
  return data < 0 ? -bounded : bounded;
}

}  // namespace

bool DecodeMouse(const MouseInput& mouse, MouseActions* actions, std::string* error) {
  const uint32_t known = MouseInput::kMove | MouseInput::kAbsolute | MouseInput::kLeftDown |
                         MouseInput::kLeftUp | MouseInput::kMiddleDown | MouseInput::kMiddleUp |
                         MouseInput::kRightDown | MouseInput::kRightUp | MouseInput::kWheel |
                         MouseInput::kHorizontalWheel;
  if (mouse.flags & ~known) {
    char text[64];
    std::snprintf(text, sizeof(text), "mouse flags 0x%X are not supported", mouse.flags & ~known);
    *error = text;
    return false;
  }
  *actions = MouseActions();
  actions->move = mouse.flags & MouseInput::kMove;
  actions->absolute = mouse.flags & MouseInput::kAbsolute;
  actions->dx = mouse.dx;
  actions->dy = mouse.dy;
  struct ButtonFlags {
    uint32_t down, up;
    MouseActions::Button button;
  };
  static constexpr ButtonFlags kButtons[] = {
      {MouseInput::kLeftDown, MouseInput::kLeftUp, MouseActions::Button::kLeft},
      {MouseInput::kMiddleDown, MouseInput::kMiddleUp, MouseActions::Button::kMiddle},
      {MouseInput::kRightDown, MouseInput::kRightUp, MouseActions::Button::kRight},
  };
  for (const ButtonFlags& b : kButtons) {
    if (mouse.flags & b.down) actions->buttons.push_back({b.button, true});
    if (mouse.flags & b.up) actions->buttons.push_back({b.button, false});
  }
  const int32_t data = static_cast<int32_t>(mouse.mouse_data);
  if (mouse.flags & MouseInput::kWheel) actions->vertical_notches = Notches(data);
  if (mouse.flags & MouseInput::kHorizontalWheel) actions->horizontal_notches = Notches(data);
  return true;
}

int AbsoluteToPixel(int32_t absolute, int size) {
  if (size <= 1) return 0;
  const int64_t pixel =
      (static_cast<int64_t>(absolute) * (size - 1) + MouseInput::kAbsoluteMax / 2) /
      MouseInput::kAbsoluteMax;
  return static_cast<int>(std::clamp<int64_t>(pixel, 0, size - 1));
}

uint32_t EvdevButton(MouseActions::Button button) {
  switch (button) {
    case MouseActions::Button::kLeft:
      return BTN_LEFT;
    case MouseActions::Button::kMiddle:
      return BTN_MIDDLE;
    case MouseActions::Button::kRight:
      return BTN_RIGHT;
  }
  return BTN_LEFT;
}

}  // namespace duvazedi
