// When this process last injected input into the Wayland session, for backends that can
// only tell the local user's activity from ours by its timing.
#ifndef PLATFORM_WAYLAND_INJECTED_INPUT_CLOCK_H_
#define PLATFORM_WAYLAND_INJECTED_INPUT_CLOCK_H_

#include <cstdint>

namespace duvazedi {

// Any thread: notes that input was injected now.
void NoteInjectedInput();

// Milliseconds since input was last injected; a large number when it never was.
int64_t MillisecondsSinceInjectedInput();

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_INJECTED_INPUT_CLOCK_H_
