// Timed input for --script: what a helper would do, written down. One event per line,
// each after a time in milliseconds from the first picture (lines need not be in order;
// equal times keep their order); '#' starts a comment:
//
//   500  move X Y                  pointer to (X, Y), remote pixels
//   600  button left|middle|right down|up
//   600  click left|middle|right   down and up
//   700  wheel DX DY               notches (positive DY: away from the user)
//   800  key NAME [down|up]        a key by its UI Events code (KeyA, Enter, ShiftLeft);
//                                  without down or up it is pressed and released
//   900  type TEXT                 the rest of the line, keyed as on a US keyboard
#ifndef TOOLS_CLIENT_INPUT_SCRIPT_H_
#define TOOLS_CLIENT_INPUT_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

struct ScriptEvent {
  enum class Kind { kKey, kMove, kButton, kWheel };
  int64_t at_ms = 0;
  Kind kind = Kind::kKey;
  uint32_t usage = 0;  // kKey
  bool down = false;   // kKey, kButton
  int x = 0, y = 0;    // kMove; kWheel: notches
  int button = 0;      // kButton: the protocol's BUTTON_LEFT (1), MIDDLE (2), RIGHT (3)
};

// The events of |text| in the order to send them. False with |error| naming the line.
bool ParseInputScript(const std::string& text, std::vector<ScriptEvent>* events,
                      std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_INPUT_SCRIPT_H_
