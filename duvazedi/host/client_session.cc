#include "duvazedi/host/client_session.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/tick_clock.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {

ClientSession::ClientSession(EventHandler* event_handler,
                             std::unique_ptr<protocol::ConnectionToClient> connection,
                             EventExecutor* input_stub, Capturer* capturer)
    : event_handler_(event_handler),
      connection_(std::move(connection)),
      client_jid_(connection_->session()->jid()),
      input_stub_(input_stub),
      capturer_(capturer) {
  connection_->SetEventHandler(this);
  connection_->set_clipboard_stub(this);
  connection_->set_host_stub(this);
  connection_->set_input_stub(this);
  authentication_timer_.Start(kAuthenticationTimeout, [this] { OnAuthenticationTimeout(); });
}

ClientSession::~ClientSession() = default;

void ClientSession::InjectClipboardEvent(const protocol::ClipboardEvent& event) {
  if (!authenticated_ || watch_only_) return;
  if (clipboard_) {
    clipboard_->InjectClipboardEvent(event);
  } else {
    input_stub_->InjectClipboardEvent(event);
  }
}

void ClientSession::InjectKeyEvent(const protocol::KeyEvent& event) {
  if (!authenticated_ || watch_only_) return;
  auto held = pressed_keys_.find(event.keycode());
  // While paused only the release of a key the client holds gets through, so that no key
  // stays down on the local desktop.
  if (awaiting_continue_approval_ && (event.pressed() || held == pressed_keys_.end())) return;

  if (event.pressed()) {
    pressed_keys_[event.keycode()] = event.usb_keycode();
  } else if (held != pressed_keys_.end()) {
    pressed_keys_.erase(held);
  }
  input_stub_->InjectKeyEvent(event);
}

void ClientSession::InjectMouseEvent(const protocol::MouseEvent& event) {
  if (!authenticated_ || watch_only_ || ShouldIgnoreRemoteMouseInput()) return;
  RecordMouseButtons(event);

  protocol::MouseEvent injected = event;
  if (event.has_x() && event.has_y()) {
    const ScreenSize size = capturer_->size_most_recent();
    // Upper bound first, then 0: before the first capture the screen is 0 x 0 and every
    // position becomes (0, 0).
    remote_mouse_pos_.x = std::max(std::min(event.x(), size.width() - 1), 0);
    remote_mouse_pos_.y = std::max(std::min(event.y(), size.height() - 1), 0);
    injected.set_x(remote_mouse_pos_.x);
    injected.set_y(remote_mouse_pos_.y);

    injected_mouse_positions_.push_back(remote_mouse_pos_);
    if (injected_mouse_positions_.size() > kMaxInjectedMousePositions) {
      VLOG(1) << "Injected mouse positions queue full.";
      injected_mouse_positions_.pop_front();
    }
  }
  input_stub_->InjectMouseEvent(injected);
}

void ClientSession::OnConnectionOpened(protocol::ConnectionToClient* connection) {
  DCHECK(connection_.get() == connection);
  // Set before the handler is told, so that the handler already sees an authenticated session.
  authenticated_ = true;
  event_handler_->OnSessionAuthenticated(this);
}

void ClientSession::OnConnectionClosed(protocol::ConnectionToClient* connection) {
  DCHECK(connection_.get() == connection);
  ReportEnd(protocol::OK);
}

void ClientSession::OnConnectionFailed(protocol::ConnectionToClient* connection,
                                       protocol::ErrorCode error) {
  DCHECK(connection_.get() == connection);
  connection_failed_ = true;
  ReportEnd(error);
}

void ClientSession::ReportEnd(protocol::ErrorCode error) {
  // With SPAKE2 the host's first message already lets the client check a guess on its
  // own, so how the session ends says nothing about whether a guess was tested.
  if (!connection_->authenticated() &&
      (connection_->authentication_started() || error == protocol::AUTHENTICATION_FAILED)) {
    event_handler_->OnSessionAuthenticationFailed(this);
  }
  event_handler_->OnSessionClosed(this);
}

void ClientSession::OnAuthenticationTimeout() {
  if (connection_->authenticated()) return;
  LOG(WARNING) << "The session with " << client_jid_ << " did not authenticate within "
               << kAuthenticationTimeout.InSeconds() << " s; closing it";
  Disconnect();
}

void ClientSession::OnSequenceNumberUpdated(protocol::ConnectionToClient* connection,
                                            int64_t sequence_number) {
  DCHECK(connection_.get() == connection);
  event_handler_->OnSessionSequenceNumber(this, sequence_number);
}

void ClientSession::OnRouteChange(protocol::ConnectionToClient* connection,
                                  const std::string& channel_name,
                                  const protocol::TransportRoute& route) {
  DCHECK(connection_.get() == connection);
  event_handler_->OnSessionRouteChange(this, channel_name, route);
}

void ClientSession::LocalMouseMoved(const ScreenPoint& position) {
  // The search runs from the oldest entry, so of equal positions the earliest is taken. With x =
  // 0, 1, 2, 3, 4 queued, an echo of 3 leaves only 4.
  auto echo =
      std::find(injected_mouse_positions_.begin(), injected_mouse_positions_.end(), position);
  if (echo != injected_mouse_positions_.end()) {
    // Our own injection coming back: forget it and everything injected before it.
    injected_mouse_positions_.erase(injected_mouse_positions_.begin(), echo + 1);
    return;
  }
  latest_local_input_time_ = Now();
}

void ClientSession::SetWatchOnly(bool watch_only) {
  if (watch_only && !watch_only_) ReleaseHeldInput();
  watch_only_ = watch_only;
}

void ClientSession::Disconnect() {
  CHECK(connection_.get());
  // Cleared first, so that no further client input gets in. The releases below go straight to the
  // injector and are not stopped by this flag.
  authenticated_ = false;
  ReleaseHeldInput();
  // The handler hears OnSessionClosed inside this call and may destroy this session.
  connection_->Disconnect();
}

bool ClientSession::ShouldIgnoreRemoteMouseInput() const {
  // A drag the client started is never cut off.
  if (remote_mouse_button_state_ != 0) return false;
  if (awaiting_continue_approval_) return true;
  // Null means that no local movement has been seen yet.
  if (latest_local_input_time_.is_null()) return false;
  const int64_t since_local_ms = (Now() - latest_local_input_time_).InMilliseconds();
  return since_local_ms < kRemoteBlockTimeoutMs;
}

base::TimeTicks ClientSession::Now() const {
  // The network thread's clock, which tests may move by hand.
  return base::MessageLoop::current()->tick_clock()->NowTicks();
}

void ClientSession::RecordMouseButtons(const protocol::MouseEvent& event) {
  if (!event.has_button() || !event.has_button_down()) return;
  const int button = event.button();
  // The range check also guards the shift below, where a button value of 0 would shift by -1.
  if (button < protocol::MouseEvent::BUTTON_LEFT || button > protocol::MouseEvent::BUTTON_RIGHT) {
    return;
  }
  // Left and right held together give 1 | 4 = 5.
  const uint32_t bit = 1u << (button - 1);
  if (event.button_down()) {
    remote_mouse_button_state_ |= bit;
  } else {
    remote_mouse_button_state_ &= ~bit;
  }
}

void ClientSession::ReleaseHeldInput() {
  // The releases bypass InjectKeyEvent, which would erase entries from the map while this loop
  // walks it. The map's order makes them go out by ascending key code.
  for (const auto& [keycode, usb_keycode] : pressed_keys_) {
    protocol::KeyEvent key;
    key.set_keycode(keycode);
    key.set_pressed(false);
    // The same physical key as the press: the virtual key alone may name its twin on the
    // other side of the keyboard (both Shift keys share one).
    if (usb_keycode != 0) key.set_usb_keycode(usb_keycode);
    input_stub_->InjectKeyEvent(key);
  }
  pressed_keys_.clear();

  for (int button = protocol::MouseEvent::BUTTON_LEFT; button <= protocol::MouseEvent::BUTTON_RIGHT;
       ++button) {
    if (!(remote_mouse_button_state_ & (1u << (button - 1)))) continue;
    protocol::MouseEvent mouse;
    // The local user may have moved the pointer since, so the release names the client's last
    // position explicitly.
    mouse.set_x(remote_mouse_pos_.x);
    mouse.set_y(remote_mouse_pos_.y);
    mouse.set_button(static_cast<protocol::MouseEvent::MouseButton>(button));
    mouse.set_button_down(false);
    input_stub_->InjectMouseEvent(mouse);
  }
  remote_mouse_button_state_ = 0;
}

}  // namespace duvazedi
