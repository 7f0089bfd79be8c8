// The host's end of one client's connection once a session exists.
//
// Threads: every call, callback and message delivery happens on the network thread.
#ifndef DUVAZEDI_PROTOCOL_CONNECTION_TO_CLIENT_H_
#define DUVAZEDI_PROTOCOL_CONNECTION_TO_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "duvazedi/protocol/session/session.h"

namespace duvazedi {
namespace protocol {

class ClientStub;
class ClipboardStub;
class HostControlDispatcher;
class HostEventDispatcher;
class HostStub;
class InputStub;
class VideoStub;
class VideoWriter;
struct TransportRoute;

// The connection owns its session; it opens the "control", "event" and "video" channels
// once the session is authenticated, turns what arrives on them into calls on the stubs,
// and hands out the video stub through which the screen recorder sends packets.
//
// The stubs and the event handler are not owned and must outlive the connection; they are
// set before the session can reach AUTHENTICATED (the client session does so in its
// constructor). The methods are virtual so that tests can stand in for a connection.
class ConnectionToClient {
 public:
  // Learns of the connection's life. Not owned.
  class EventHandler {
   public:
    virtual ~EventHandler() {}

    // All three channels are connected; heard once.
    virtual void OnConnectionOpened(ConnectionToClient* connection) = 0;
    // The session closed normally.
    virtual void OnConnectionClosed(ConnectionToClient* connection) = 0;
    // The session failed, or a channel could not be connected.
    virtual void OnConnectionFailed(ConnectionToClient* connection, ErrorCode error) = 0;
    // An event message arrived carrying |sequence_number|.
    virtual void OnSequenceNumberUpdated(ConnectionToClient* connection,
                                         int64_t sequence_number) = 0;
    // A channel's route changed.
    virtual void OnRouteChange(ConnectionToClient* connection, const std::string& channel_name,
                               const TransportRoute& route) = 0;
  };

  // Takes ownership of |session|.
  explicit ConnectionToClient(Session* session);
  ConnectionToClient(const ConnectionToClient&) = delete;
  ConnectionToClient& operator=(const ConnectionToClient&) = delete;
  virtual ~ConnectionToClient();

  // Set once, before the session can change state.
  void SetEventHandler(EventHandler* handler) { handler_ = handler; }

  // Null once Disconnect has run.
  virtual Session* session();

  // How far the session got, whatever happened to it since. Sent the host's first
  // authentication message (session-accept): from then on the peer can test a guess at the
  // access code against it. Authenticated: the peer proved the code.
  bool authentication_started() const { return authentication_started_; }
  bool authenticated() const { return authenticated_; }

  // Closes the channels and the session; the handler hears OnConnectionClosed before this
  // returns.
  virtual void Disconnect();

  // Reports |sequence_number| to the handler's OnSequenceNumberUpdated.
  virtual void UpdateSequenceNumber(int64_t sequence_number);

  // The video writer; null before authentication and after the channels are closed.
  virtual VideoStub* video_stub();

  // The control dispatcher; null when the channels do not exist.
  virtual ClientStub* client_stub();

  virtual void set_clipboard_stub(ClipboardStub* clipboard_stub);
  virtual void set_host_stub(HostStub* host_stub);
  virtual void set_input_stub(InputStub* input_stub);

 protected:
  // For test doubles: a connection without a session.
  ConnectionToClient();

  EventHandler* handler() const { return handler_; }

 private:
  void OnSessionStateChange(Session::State state);
  void OnSessionRouteChange(const std::string& channel_name, const TransportRoute& route);
  void OnChannelInitialized(bool successful);
  void OnChannelClosed(int error);
  void CloseOnError();
  void CloseChannels();

  EventHandler* handler_ = nullptr;
  ClipboardStub* clipboard_stub_ = nullptr;
  HostStub* host_stub_ = nullptr;
  InputStub* input_stub_ = nullptr;
  std::unique_ptr<Session> session_;
  std::unique_ptr<HostControlDispatcher> control_dispatcher_;
  std::unique_ptr<HostEventDispatcher> event_dispatcher_;
  std::unique_ptr<VideoWriter> video_writer_;
  bool authentication_started_ = false;
  bool authenticated_ = false;
  base::WeakPtrFactory<ConnectionToClient> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CONNECTION_TO_CLIENT_H_
