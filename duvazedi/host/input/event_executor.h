// Injects the client's keyboard and mouse events into the local display.
//
// Contract:
// - Create on any thread; the Inject* calls may come from any thread. Events are injected
//   on the desktop thread, one at a time, in the order they were given: a call from another
//   thread posts a copy of its event there and returns.
// - Each key event becomes at most one keyboard record; each mouse event its move, wheel and
//   button records, in that order (input_sink.h). The sink is used on the desktop thread
//   only. A record the sink refuses is logged and the event's remaining records still go.
// - Clipboard events are accepted and ignored.
// - The capturer is read for its most recent size only, never owned; it must outlive the
//   executor. Once the executor is destroyed, events still queued for the desktop thread are
//   dropped and the capturer is no longer read.
#ifndef DUVAZEDI_HOST_INPUT_EVENT_EXECUTOR_H_
#define DUVAZEDI_HOST_INPUT_EVENT_EXECUTOR_H_

#include <memory>

#include "duvazedi/host/input/input_sink.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"

namespace base {
class MessageLoop;
}  // namespace base

namespace duvazedi {

class Capturer;

class EventExecutor : public protocol::ClipboardStub, public protocol::InputStub {
 public:
  // Injects through the platform's sink (X11: XTest). |message_loop| is the desktop
  // thread's. Defined with the platform's backends.
  static std::unique_ptr<EventExecutor> Create(base::MessageLoop* message_loop, Capturer* capturer);
  // Injects through |sink|.
  static std::unique_ptr<EventExecutor> Create(base::MessageLoop* message_loop, Capturer* capturer,
                                               std::unique_ptr<InputSink> sink);

  ~EventExecutor() override = default;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_EVENT_EXECUTOR_H_
