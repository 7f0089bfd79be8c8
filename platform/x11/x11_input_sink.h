// The X11 input sink: delivers input records through the XTEST extension, on an X
// connection of its own to $DISPLAY.
//
// The connection is opened by the first record, so on the thread that injects; if it
// breaks, the next record opens a new one. Keys are sent by X key code (scan code -> evdev
// code + 8), so they name physical keys and the display's keyboard map gives them meaning.
// Absolute positions are scaled back to pixels of the screen's current size; wheel notches
// are clicks of buttons 4/5 (vertical) and 6/7 (horizontal).
#ifndef PLATFORM_X11_X11_INPUT_SINK_H_
#define PLATFORM_X11_X11_INPUT_SINK_H_

#include <memory>
#include <string>

#include "duvazedi/host/input/input_sink.h"

namespace duvazedi {

class X11InputSink : public InputSink {
 public:
  // |display|: the X display to use; empty for $DISPLAY.
  static std::unique_ptr<X11InputSink> Create(const std::string& display = std::string());

  ~X11InputSink() override = default;

 protected:
  X11InputSink() = default;
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_INPUT_SINK_H_
