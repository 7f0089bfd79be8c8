// Reads the "event" channel on the host: reports each message's sequence number, then
// hands its key or mouse event to the input stub, one message at a time. Frames are
// bounded to what input events need; key events that lack their fields count as
// invalid messages (see MessageReader).
#ifndef DUVAZEDI_PROTOCOL_HOST_EVENT_DISPATCHER_H_
#define DUVAZEDI_PROTOCOL_HOST_EVENT_DISPATCHER_H_

#include <cstdint>

#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/channel_dispatcher_base.h"
#include "duvazedi/protocol/wire/message_reader.h"

namespace duvazedi {
namespace protocol {

class InputStub;

class HostEventDispatcher : public ChannelDispatcherBase {
 public:
  typedef base::Callback<void(int64_t)> SequenceNumberCallback;

  HostEventDispatcher();
  ~HostEventDispatcher() override;

  // Not owned; set before the channel connects.
  void set_input_stub(InputStub* input_stub) { input_stub_ = input_stub; }
  void set_sequence_number_callback(const SequenceNumberCallback& callback) {
    sequence_number_callback_ = callback;
  }

 private:
  void OnInitialized() override;
  void OnMessageReceived(EventMessage* message, const base::Closure& done);

  ProtobufMessageReader<EventMessage> reader_{MessageDecoder::kMaxSmallMessageSize};
  // Events of a kind this host does not know may come from a newer client: logged at a
  // bounded rate, not held against it.
  base::LogThrottle unknown_event_log_;
  InputStub* input_stub_ = nullptr;
  SequenceNumberCallback sequence_number_callback_;
  base::WeakPtrFactory<HostEventDispatcher> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_HOST_EVENT_DISPATCHER_H_
