/*
 * Init asks the session for the channel, and OnChannelReady stores the socket, lets the subclass
 * start, then tells the owner. The weak pointer drops a reply that arrives after destruction.
 */
#include "duvazedi/protocol/channel_dispatcher_base.h"

#include "base/logging.h"
#include "duvazedi/protocol/session/session.h"

namespace duvazedi {
namespace protocol {

ChannelDispatcherBase::ChannelDispatcherBase(const char* channel_name)
    : channel_name_(channel_name) {}

ChannelDispatcherBase::~ChannelDispatcherBase() {
  if (session_) session_->CancelChannelCreation(channel_name_);
}

void ChannelDispatcherBase::Init(Session* session, const InitializedCallback& callback) {
  DCHECK(session);
  session_ = session;
  initialized_callback_ = callback;
  session_->CreateStreamChannel(channel_name_, base::Bind(&ChannelDispatcherBase::OnChannelReady,
                                                          weak_factory_.GetWeakPtr()));
}

void ChannelDispatcherBase::OnChannelReady(std::unique_ptr<net::StreamSocket> socket) {
  if (!socket) {
    // The callback may delete this dispatcher, as ConnectionToClient does on failure, so no member
    // may be touched after it runs.
    base::ResetAndRun(initialized_callback_, false);
    return;
  }
  channel_ = std::move(socket);
  OnInitialized();
  base::ResetAndRun(initialized_callback_, true);
}

void ChannelDispatcherBase::NotifyClosed(int error) {
  if (!closed_callback_.is_null()) base::ResetAndRun(closed_callback_, error);
}

}  // namespace protocol
}  // namespace duvazedi
