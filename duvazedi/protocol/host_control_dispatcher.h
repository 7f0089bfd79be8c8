// Reads the "control" channel on the host and hands clipboard events to the clipboard
// stub. It is also the host's ClientStub: what the host tells the client goes out on the
// same channel (dropped while it is not connected). Frames read are bounded to what
// control messages need.
#ifndef DUVAZEDI_PROTOCOL_HOST_CONTROL_DISPATCHER_H_
#define DUVAZEDI_PROTOCOL_HOST_CONTROL_DISPATCHER_H_

#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/channel_dispatcher_base.h"
#include "duvazedi/protocol/client_stub.h"
#include "duvazedi/protocol/wire/buffered_socket_writer.h"
#include "duvazedi/protocol/wire/message_reader.h"

namespace duvazedi {
namespace protocol {

class ClipboardStub;
class HostStub;

class HostControlDispatcher : public ChannelDispatcherBase, public ClientStub {
 public:
  HostControlDispatcher();
  ~HostControlDispatcher() override;

  // Not owned; set before the channel connects.
  void set_clipboard_stub(ClipboardStub* clipboard_stub) { clipboard_stub_ = clipboard_stub; }
  void set_host_stub(HostStub* host_stub) { host_stub_ = host_stub; }

  // ClientStub:
  void SetCursorShape(const CursorShape& shape) override;
  void SetCursorPosition(const CursorPosition& position) override;
  void InjectClipboardEvent(const ClipboardEvent& event) override;
  void SetMonitorLayout(const MonitorLayout& layout) override;
  void SetHostState(const HostState& state) override;

 private:
  void OnInitialized() override;
  void OnMessageReceived(ControlMessage* message, const base::Closure& done);
  void Send(const ControlMessage& message);

  ProtobufMessageReader<ControlMessage> reader_{ClipboardStub::kMaxControlMessageSize};
  // Messages of a kind this host does not know may come from a newer client: logged at
  // a bounded rate, not held against it.
  base::LogThrottle unknown_message_log_;
  scoped_refptr<BufferedSocketWriter> writer_;
  ClipboardStub* clipboard_stub_ = nullptr;
  HostStub* host_stub_ = nullptr;
  base::WeakPtrFactory<HostControlDispatcher> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_HOST_CONTROL_DISPATCHER_H_
