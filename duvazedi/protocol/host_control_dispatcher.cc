/*
 * Carries control messages both ways over one channel. Incoming frames are parsed by the reader
 * and passed to the clipboard stub, while each ClientStub call is wrapped in its own
 * ControlMessage, framed and queued on the writer. Both halves are attached to the channel only in
 * OnInitialized.
 */
#include "duvazedi/protocol/host_control_dispatcher.h"

#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"

namespace duvazedi {
namespace protocol {

// The writer is tied to the message loop current at construction, so the dispatcher has to be
// created on the thread it will work on.
HostControlDispatcher::HostControlDispatcher()
    : ChannelDispatcherBase("control"),
      writer_(base::MakeRefCounted<BufferedSocketWriter>(base::MessageLoopProxy::current())) {}

// The writer is reference counted and may outlive this object, so it is closed explicitly.
HostControlDispatcher::~HostControlDispatcher() { writer_->Close(); }

void HostControlDispatcher::OnInitialized() {
  // Bound through weak pointers, so a callback that comes after destruction does nothing.
  reader_.Init(channel(),
               base::Bind(&HostControlDispatcher::OnMessageReceived, weak_factory_.GetWeakPtr()));
  reader_.set_closed_callback(
      base::Bind(&HostControlDispatcher::NotifyClosed, weak_factory_.GetWeakPtr()));
  writer_->Init(channel(), BufferedSocketWriter::WriteFailedCallback());
}

void HostControlDispatcher::OnMessageReceived(ControlMessage* message, const base::Closure& done) {
  DCHECK(clipboard_stub_);
  DCHECK(host_stub_);
  if (message->has_clipboard_event()) {
    clipboard_stub_->InjectClipboardEvent(message->clipboard_event());
  } else if (unknown_message_log_.Allow()) {
    LOG(WARNING) << "Unknown control message received." << unknown_message_log_.Suffix();
  }
  // Run for unknown messages too, and only after the stub has returned, since the stub is given a
  // reference into the message.
  done.Run();
}

void HostControlDispatcher::SetCursorShape(const CursorShape& shape) {
  ControlMessage message;
  *message.mutable_cursor_shape() = shape;
  Send(message);
}

void HostControlDispatcher::SetCursorPosition(const CursorPosition& position) {
  ControlMessage message;
  *message.mutable_cursor_position() = position;
  Send(message);
}

void HostControlDispatcher::InjectClipboardEvent(const ClipboardEvent& event) {
  ControlMessage message;
  *message.mutable_clipboard_event() = event;
  Send(message);
}

void HostControlDispatcher::SetMonitorLayout(const MonitorLayout& layout) {
  ControlMessage message;
  *message.mutable_monitor_layout() = layout;
  Send(message);
}

void HostControlDispatcher::SetHostState(const HostState& state) {
  ControlMessage message;
  *message.mutable_host_state() = state;
  Send(message);
}

void HostControlDispatcher::Send(const ControlMessage& message) {
  if (!is_connected()) return;
  // The empty closure means that no one is told when the frame has gone out.
  writer_->Write(SerializeAndFrameMessage(message), base::Closure());
}

}  // namespace protocol
}  // namespace duvazedi
