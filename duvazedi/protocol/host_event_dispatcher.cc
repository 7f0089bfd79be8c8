/*
 * Connects the channel's reader to the input stub: OnInitialized installs the callbacks, and
 * OnMessageReceived then sorts the messages by kind. The input stub must be set by then, while the
 * sequence number callback may stay null.
 */
#include "duvazedi/protocol/host_event_dispatcher.h"

#include "base/logging.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/input_stub.h"

namespace duvazedi {
namespace protocol {

HostEventDispatcher::HostEventDispatcher() : ChannelDispatcherBase("event") {}

HostEventDispatcher::~HostEventDispatcher() = default;

void HostEventDispatcher::OnInitialized() {
  reader_.Init(channel(),
               base::Bind(&HostEventDispatcher::OnMessageReceived, weak_factory_.GetWeakPtr()));
  reader_.set_closed_callback(
      base::Bind(&HostEventDispatcher::NotifyClosed, weak_factory_.GetWeakPtr()));
}

void HostEventDispatcher::OnMessageReceived(EventMessage* message, const base::Closure& done) {
  DCHECK(input_stub_);
  // Runs before the event is examined, so numbers of invalid and unknown events are reported too.
  if (!sequence_number_callback_.is_null()) {
    sequence_number_callback_.Run(message->sequence_number());
  }
  if (message->has_key_event()) {
    const KeyEvent& event = message->key_event();
    // Presence is what counts: pressed=false is a valid release, but a missing field is reported
    // and nothing injected.
    if (event.has_keycode() && event.has_pressed()) {
      input_stub_->InjectKeyEvent(event);
    } else {
      reader_.ReportInvalidMessage("Received invalid key event.");
    }
  } else if (message->has_mouse_event()) {
    input_stub_->InjectMouseEvent(message->mouse_event());
  } else if (unknown_event_log_.Allow()) {
    LOG(WARNING) << "Unknown event message received." << unknown_event_log_.Suffix();
  }
  done.Run();
}

}  // namespace protocol
}  // namespace duvazedi
