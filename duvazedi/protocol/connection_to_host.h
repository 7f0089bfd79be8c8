// The client's end of a connection to a host: once the session is authenticated it opens
// the "control", "event" and "video" channels, writes input events (numbered) and
// control messages, hands the video packets it reads to a video stub and what the host
// says on the control channel to a client stub.
// Network thread only.
#ifndef DUVAZEDI_PROTOCOL_CONNECTION_TO_HOST_H_
#define DUVAZEDI_PROTOCOL_CONNECTION_TO_HOST_H_

#include <cstdint>
#include <memory>

#include "base/weak_ptr.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/session.h"

namespace duvazedi {
namespace protocol {

class ClientChannelWriter;
class ClientStub;
class ClientVideoReader;
class VideoStub;

class ConnectionToHost : public InputStub, public ClipboardStub {
 public:
  class EventHandler {
   public:
    // All three channels are connected; heard once.
    virtual void OnConnectionOpened(ConnectionToHost* connection) = 0;
    virtual void OnConnectionClosed(ConnectionToHost* connection) = 0;
    virtual void OnConnectionFailed(ConnectionToHost* connection, ErrorCode error) = 0;
    // Every state the session moves to, before the connection acts on it (a client shows
    // when it is authenticating).
    virtual void OnSessionStateChange(ConnectionToHost* connection, Session::State state) {}

   protected:
    virtual ~EventHandler() = default;
  };

  // Takes |session|, the initiating side of a session that is still connecting.
  // |handler|, |video_stub| (which receives every video packet) and |client_stub| (the
  // host's control messages; may be null) are not owned.
  ConnectionToHost(std::unique_ptr<Session> session, EventHandler* handler, VideoStub* video_stub,
                   ClientStub* client_stub = nullptr);
  ConnectionToHost(const ConnectionToHost&) = delete;
  ConnectionToHost& operator=(const ConnectionToHost&) = delete;
  ~ConnectionToHost() override;

  Session* session() { return session_.get(); }
  bool is_open() const { return opened_; }
  // The number the next input event is sent with (a client times each event by it, as
  // the host echoes it in the video packets).
  int64_t next_sequence_number() const { return next_sequence_number_; }
  // The net error that ended an open connection from below (ERR_TIMED_OUT: the host or
  // the path to it went silent); OK otherwise.
  int lost_channel_error() const { return lost_channel_error_; }

  // InputStub: sent on the event channel with increasing sequence numbers; dropped while
  // the channels are not open.
  void InjectKeyEvent(const KeyEvent& event) override;
  void InjectMouseEvent(const MouseEvent& event) override;
  // ClipboardStub: sent on the control channel.
  void InjectClipboardEvent(const ClipboardEvent& event) override;

  // Closes the channels and the session.
  void Disconnect();

 private:
  void OnSessionStateChange(Session::State state);
  void OnChannelInitialized(bool successful);
  void OnChannelClosed(int error);
  void CloseChannels();

  std::unique_ptr<Session> session_;
  EventHandler* handler_;
  VideoStub* video_stub_;
  ClientStub* client_stub_;
  std::unique_ptr<ClientChannelWriter> control_writer_;
  std::unique_ptr<ClientChannelWriter> event_writer_;
  std::unique_ptr<ClientVideoReader> video_reader_;
  int64_t next_sequence_number_ = 1;
  bool opened_ = false;
  int lost_channel_error_ = 0;
  base::WeakPtrFactory<ConnectionToHost> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CONNECTION_TO_HOST_H_
