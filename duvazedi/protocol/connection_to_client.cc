#include "duvazedi/protocol/connection_to_client.h"

#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/protocol/host_control_dispatcher.h"
#include "duvazedi/protocol/host_event_dispatcher.h"
#include "duvazedi/protocol/session/transport.h"
#include "duvazedi/protocol/video/video_writer.h"
#include "net/net_errors.h"

namespace duvazedi {
namespace protocol {

ConnectionToClient::ConnectionToClient() = default;

ConnectionToClient::ConnectionToClient(Session* session) : session_(session) {
  session_->SetStateChangeCallback(
      base::Bind(&ConnectionToClient::OnSessionStateChange, weak_factory_.GetWeakPtr()));
  session_->SetRouteChangeCallback(
      base::Bind(&ConnectionToClient::OnSessionRouteChange, weak_factory_.GetWeakPtr()));
}

ConnectionToClient::~ConnectionToClient() {
  // The channels go before the session that made them.
  video_writer_.reset();
  event_dispatcher_.reset();
  control_dispatcher_.reset();
  session_.reset();
}

Session* ConnectionToClient::session() { return session_.get(); }

void ConnectionToClient::Disconnect() {
  CloseChannels();
  DCHECK(session_.get());
  // Close runs the state callback synchronously, so the handler hears
  // OnConnectionClosed before this returns.
  std::unique_ptr<Session> session = std::move(session_);
  if (session) session->Close();
}

void ConnectionToClient::UpdateSequenceNumber(int64_t sequence_number) {
  handler_->OnSequenceNumberUpdated(this, sequence_number);
}

VideoStub* ConnectionToClient::video_stub() { return video_writer_.get(); }
ClientStub* ConnectionToClient::client_stub() { return control_dispatcher_.get(); }

void ConnectionToClient::set_clipboard_stub(ClipboardStub* clipboard_stub) {
  clipboard_stub_ = clipboard_stub;
}
void ConnectionToClient::set_host_stub(HostStub* host_stub) { host_stub_ = host_stub; }
void ConnectionToClient::set_input_stub(InputStub* input_stub) { input_stub_ = input_stub; }

void ConnectionToClient::OnSessionStateChange(Session::State state) {
  DCHECK(handler_);
  switch (state) {
    case Session::CONNECTED:
      authentication_started_ = true;
      break;
    case Session::AUTHENTICATED: {
      authentication_started_ = true;
      authenticated_ = true;
      // Stubs go in before Init: a channel that fails at once closes everything from
      // inside Init, so each step checks that the channels still exist.
      control_dispatcher_ = std::make_unique<HostControlDispatcher>();
      control_dispatcher_->set_clipboard_stub(clipboard_stub_);
      control_dispatcher_->set_host_stub(host_stub_);
      control_dispatcher_->set_closed_callback(
          base::Bind(&ConnectionToClient::OnChannelClosed, weak_factory_.GetWeakPtr()));
      control_dispatcher_->Init(
          session_.get(),
          base::Bind(&ConnectionToClient::OnChannelInitialized, weak_factory_.GetWeakPtr()));
      if (!control_dispatcher_) break;

      event_dispatcher_ = std::make_unique<HostEventDispatcher>();
      event_dispatcher_->set_input_stub(input_stub_);
      event_dispatcher_->set_closed_callback(
          base::Bind(&ConnectionToClient::OnChannelClosed, weak_factory_.GetWeakPtr()));
      event_dispatcher_->set_sequence_number_callback(
          base::Bind(&ConnectionToClient::UpdateSequenceNumber, weak_factory_.GetWeakPtr()));
      event_dispatcher_->Init(session_.get(), base::Bind(&ConnectionToClient::OnChannelInitialized,
                                                         weak_factory_.GetWeakPtr()));
      if (!event_dispatcher_) break;

      video_writer_ =
          VideoWriter::Create(base::MessageLoopProxy::current(), session_->config().video_config());
      if (video_writer_) {
        video_writer_->Init(session_.get(), base::Bind(&ConnectionToClient::OnChannelInitialized,
                                                       weak_factory_.GetWeakPtr()));
      }
      break;
    }
    case Session::CLOSED:
      CloseChannels();
      handler_->OnConnectionClosed(this);
      break;
    case Session::FAILED: {
      CloseChannels();
      // Disconnect may already have taken the session out of its field.
      ErrorCode error = session_ ? session_->error() : UNKNOWN_ERROR;
      handler_->OnConnectionFailed(this, error);
      break;
    }
    default:
      break;
  }
}

void ConnectionToClient::OnSessionRouteChange(const std::string& channel_name,
                                              const TransportRoute& route) {
  handler_->OnRouteChange(this, channel_name, route);
}

void ConnectionToClient::OnChannelInitialized(bool successful) {
  if (!successful) {
    LOG(ERROR) << "Failed to connect a channel";
    CloseOnError();
    return;
  }
  if (control_dispatcher_ && control_dispatcher_->is_connected() && event_dispatcher_ &&
      event_dispatcher_->is_connected() && video_writer_ && video_writer_->is_connected()) {
    handler_->OnConnectionOpened(this);
  }
}

void ConnectionToClient::OnChannelClosed(int error) {
  if (error == net::ERR_CONNECTION_CLOSED || error == net::ERR_CONNECTION_RESET) {
    // The peer ended (or reset) its streams: it left. Its session-terminate may never
    // come (its signalling may be down while the channels were not), so the connection
    // ends here, as a normal close; the session tells the peer, if it still can.
    LOG(INFO) << "The client closed its channels; closing the connection";
    CloseChannels();
    // Close reports CLOSED to the handler, which may destroy this connection.
    if (session_) session_->Close();
    return;
  }
  // A channel that breaks (another read error, a frame longer than the channel allows, a
  // stream of invalid messages) ends the connection here too, rather than leaving a
  // client whose input is no longer read.
  LOG(ERROR) << "A channel failed with error " << net::ErrorToString(error)
             << "; closing the connection";
  CloseChannels();
  // The client is told too, that the connection failed (not that the host's user stopped):
  // its session ends with a session-terminate, rather than with transports that stop
  // answering some time later. FAILED reports the failure to the handler, which may
  // destroy this connection.
  if (session_) {
    session_->CloseWithError(CHANNEL_CONNECTION_ERROR);
  } else {
    handler_->OnConnectionFailed(this, UNKNOWN_ERROR);
  }
}

void ConnectionToClient::CloseOnError() {
  CloseChannels();
  handler_->OnConnectionFailed(this, session_ ? session_->error() : UNKNOWN_ERROR);
}

void ConnectionToClient::CloseChannels() {
  control_dispatcher_.reset();
  event_dispatcher_.reset();
  video_writer_.reset();
}

}  // namespace protocol
}  // namespace duvazedi
