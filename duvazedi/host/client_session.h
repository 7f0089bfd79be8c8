// One remote client between its connection and the local desktop.
#ifndef DUVAZEDI_HOST_CLIENT_SESSION_H_
#define DUVAZEDI_HOST_CLIENT_SESSION_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/time.h"
#include "base/timer.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"

namespace duvazedi {

class Capturer;
class EventExecutor;

// The client's keyboard, mouse and clipboard events arrive here from the connection's
// dispatchers and go on to the desktop's input injector, but only once the client has
// authenticated, never while the local user has not confirmed the continue prompt, and,
// for the mouse, not while the local user is moving the mouse. The client's pointer is
// clamped to the screen; keys and buttons the client holds are released when it goes.
//
// Threads: network thread only. The injector hops to the desktop thread itself.
//
// Life: the host creates one per accepted session and destroys it inside its
// OnSessionClosed; nothing of the session is touched after that call, so Disconnect and
// the connection's callbacks may end with the session already gone.
class ClientSession : public protocol::ClipboardStub,
                      public protocol::InputStub,
                      public protocol::HostStub,
                      public protocol::ConnectionToClient::EventHandler {
 public:
  // Implemented by the host; all calls on the network thread.
  class EventHandler {
   public:
    virtual ~EventHandler() {}

    // The connection is open: authentication is done and every channel is connected.
    virtual void OnSessionAuthenticated(ClientSession* client) = 0;
    // The session was an attempt at the access code that failed; OnSessionClosed follows.
    // That is every session whose proof was refused, and every one that was sent the
    // host's first authentication message and did not prove the code, however it ended
    // (any terminate reason, a time-out, silence, the host dropping it): such a session
    // may have tested a guess against that message.
    virtual void OnSessionAuthenticationFailed(ClientSession* client) = 0;
    // The session ended, whatever the reason. The handler may destroy |client| here.
    virtual void OnSessionClosed(ClientSession* client) = 0;
    virtual void OnSessionSequenceNumber(ClientSession* client, int64_t sequence_number) = 0;
    virtual void OnSessionRouteChange(ClientSession* client, const std::string& channel_name,
                                      const protocol::TransportRoute& route) = 0;
  };

  // Remote mouse input is ignored for this long after the local user moved the mouse.
  static constexpr int64_t kRemoteBlockTimeoutMs = 2000;
  // Injected positions whose echo from the local input monitor has not been seen yet.
  static constexpr size_t kMaxInjectedMousePositions = 50;
  // A session that has not proved the access code this long after it was accepted is
  // closed (and counts as a failed attempt).
  static constexpr base::TimeDelta kAuthenticationTimeout = base::TimeDelta::FromSeconds(30);

  // Registers itself with |connection| as its event handler and its stubs. |input_stub|
  // (the desktop's injector, for clipboard, key and mouse events) and |capturer| are not
  // owned and outlive the session; the capturer gives the screen size for clamping.
  ClientSession(EventHandler* event_handler,
                std::unique_ptr<protocol::ConnectionToClient> connection, EventExecutor* input_stub,
                Capturer* capturer);
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;
  ~ClientSession() override;

  // protocol::ClipboardStub:
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override;

  // protocol::InputStub:
  void InjectKeyEvent(const protocol::KeyEvent& event) override;
  void InjectMouseEvent(const protocol::MouseEvent& event) override;

  // protocol::ConnectionToClient::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToClient* connection) override;
  void OnConnectionClosed(protocol::ConnectionToClient* connection) override;
  void OnConnectionFailed(protocol::ConnectionToClient* connection,
                          protocol::ErrorCode error) override;
  void OnSequenceNumberUpdated(protocol::ConnectionToClient* connection,
                               int64_t sequence_number) override;
  void OnRouteChange(protocol::ConnectionToClient* connection, const std::string& channel_name,
                     const protocol::TransportRoute& route) override;

  // The local pointer moved to |position| (from the local input monitor, through the
  // host). Echoes of positions this session injected are told apart from the local
  // user's own movements, which block remote mouse input for a while.
  void LocalMouseMoved(const ScreenPoint& position);

  // While set, the client's input is held back (key releases of held keys excepted).
  void set_awaiting_continue_approval(bool awaiting) { awaiting_continue_approval_ = awaiting; }

  // While set, the client only watches: its keys, mouse and clipboard are dropped. Turning
  // it on releases what the client holds, so that nothing stays pressed.
  void SetWatchOnly(bool watch_only);
  bool watch_only() const { return watch_only_; }

  // Where the client's clipboard goes while the host shares the desktop's with it (not
  // owned; null again before it goes); null: to the input stub.
  void set_clipboard(protocol::ClipboardStub* clipboard) { clipboard_ = clipboard; }

  // Stops passing input on, releases what the client holds and closes the connection.
  // The handler's OnSessionClosed runs before this returns and may destroy the session.
  void Disconnect();

  protocol::ConnectionToClient* connection() const { return connection_.get(); }
  const std::string& client_jid() const { return client_jid_; }
  bool authenticated() const { return authenticated_; }
  // The client has not proved the access code (yet).
  bool authenticating() const { return !connection_->authenticated(); }
  // The connection failed (a channel or the session) rather than closed.
  bool connection_failed() const { return connection_failed_; }

 private:
  // Tells the handler the session ended, as a failed attempt first when it was one.
  void ReportEnd(protocol::ErrorCode error);
  void OnAuthenticationTimeout();
  // Whether a remote mouse event is to be dropped now.
  bool ShouldIgnoreRemoteMouseInput() const;
  base::TimeTicks Now() const;
  // Tracks the client's buttons from an event that was passed on.
  void RecordMouseButtons(const protocol::MouseEvent& event);
  // Releases every key and button the client holds, keys first.
  void ReleaseHeldInput();

  EventHandler* const event_handler_;
  std::unique_ptr<protocol::ConnectionToClient> connection_;
  const std::string client_jid_;
  EventExecutor* const input_stub_;
  Capturer* const capturer_;
  protocol::ClipboardStub* clipboard_ = nullptr;

  bool authenticated_ = false;
  bool awaiting_continue_approval_ = false;
  bool watch_only_ = false;
  bool connection_failed_ = false;
  // Bit (b - 1) is set while the client holds button b (1 left, 2 middle, 3 right).
  uint32_t remote_mouse_button_state_ = 0;
  // The last clamped position injected for the client; (0, 0) until the first event that
  // carries one, so a button released at Disconnect before any position lands there.
  ScreenPoint remote_mouse_pos_;
  // Oldest first.
  std::deque<ScreenPoint> injected_mouse_positions_;
  base::TimeTicks latest_local_input_time_;
  // Keys the client holds: key code -> the USB usage it was pressed with (0 when none),
  // so that the release names the same physical key.
  std::map<int32_t, uint32_t> pressed_keys_;
  base::OneShotTimer authentication_timer_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CLIENT_SESSION_H_
