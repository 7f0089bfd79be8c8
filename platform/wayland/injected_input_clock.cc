/*
 * Keeps one process-wide timestamp of the latest injected input on the steady clock, written and
 * read without locks.
 */
#include "platform/wayland/injected_input_clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace duvazedi {

namespace {

// Half the minimum, so that subtracting it from the current time cannot overflow yet still gives a
// huge number.
std::atomic<int64_t> last_injection_ms{std::numeric_limits<int64_t>::min() / 2};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void NoteInjectedInput() { last_injection_ms.store(NowMs(), std::memory_order_relaxed); }

int64_t MillisecondsSinceInjectedInput() {
  return NowMs() - last_injection_ms.load(std::memory_order_relaxed);
}

}  // namespace duvazedi
