// Wraps the event executor for a session: puts the desktop thread on the desktop receiving
// input before each event, and turns Scroll Lock pressed twice into a request on the
// inter-process channel named by the process's "zevodederi-ipc" switch.
//
// Contract:
// - Construct on any thread, which also fixes the desktop the switcher returns to. The
//   Inject* calls may come from any thread; events are handled on the desktop thread, in
//   the order given (a call from another thread posts a copy of its event there).
// - Scroll Lock (virtual key 0x91) pressed twice with no other key event in between sends
//   one request: routing ID IPC::MSG_ROUTING_CONTROL, type kDoubleScrollLockRequestType,
//   normal priority, empty payload. Releases of Scroll Lock do not break the pair. Every
//   Scroll Lock event is also injected like any other key. Without the switch nothing is
//   sent and no channel exists.
// - The channel is a client on |io_message_loop|, which must run GLib (base/ipc_channel.h);
//   when it is null the executor runs the channel on a thread of its own. Sending is fire
//   and forget: a missing or refusing server is logged and input goes on.
// - Destroying it drops events still queued for the desktop thread, then closes the
//   channel, reverts the thread's desktop and destroys the nested executor.
#ifndef DUVAZEDI_HOST_INPUT_SESSION_EVENT_EXECUTOR_H_
#define DUVAZEDI_HOST_INPUT_SESSION_EVENT_EXECUTOR_H_

#include <cstdint>
#include <memory>

#include "base/command_line.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "duvazedi/host/input/event_executor.h"

namespace base {
class MessageLoop;
}  // namespace base

namespace duvazedi {

constexpr uint32_t kDoubleScrollLockRequestType = 0x350011;

class SessionEventExecutor : public EventExecutor {
 public:
  // The name of the channel switch, given as "--zevodederi-ipc=PATH".
  static constexpr char kIpcSwitch[] = "zevodederi-ipc";

  // Reads the switch from the current process's command line.
  SessionEventExecutor(base::MessageLoop* message_loop,
                       scoped_refptr<base::MessageLoopProxy> io_message_loop,
                       std::unique_ptr<EventExecutor> nested_executor);
  // Reads the switch from |command_line|.
  SessionEventExecutor(base::MessageLoop* message_loop,
                       scoped_refptr<base::MessageLoopProxy> io_message_loop,
                       std::unique_ptr<EventExecutor> nested_executor,
                       const base::CommandLine& command_line);
  SessionEventExecutor(const SessionEventExecutor&) = delete;
  SessionEventExecutor& operator=(const SessionEventExecutor&) = delete;
  ~SessionEventExecutor() override;

  // ClipboardStub, InputStub:
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override;
  void InjectKeyEvent(const protocol::KeyEvent& event) override;
  void InjectMouseEvent(const protocol::MouseEvent& event) override;

 private:
  class Core;

  // Runs |method| with |event| here when on the desktop thread, else posts it there with a
  // copy of the event.
  template <typename Event>
  void OnDesktopThread(const char* task_name, void (Core::*method)(const Event&),
                       const Event& event);

  const scoped_refptr<base::MessageLoopProxy> desktop_;
  scoped_refptr<Core> core_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_SESSION_EVENT_EXECUTOR_H_
