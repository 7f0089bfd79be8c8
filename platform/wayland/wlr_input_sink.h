// Input on a wlroots compositor: a virtual keyboard and one virtual pointer on the seat,
// made by the first record on a Wayland connection of the sink's own.
//
// Keys go by evdev code with the local user's keymap (the seat keyboard's, as the
// compositor hands it to clients), so the helper's keys give the local layout's
// characters; the sink keeps the modifier state itself, as the protocol asks of a virtual
// keyboard. Absolute positions are pixels of the first output.
#ifndef PLATFORM_WAYLAND_WLR_INPUT_SINK_H_
#define PLATFORM_WAYLAND_WLR_INPUT_SINK_H_

#include <memory>
#include <string>

#include "duvazedi/host/input/input_sink.h"

namespace duvazedi {

class WlrInputSink {
 public:
  // |display|: empty for $WAYLAND_DISPLAY.
  static std::unique_ptr<InputSink> Create(const std::string& display = std::string());
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_WLR_INPUT_SINK_H_
