#include "duvazedi/host/testing/host_test_util.h"

#include <cstdio>
#include <utility>

#include "base/logging.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

// The members initialise in declaration order, which matters here: proxy_ is taken from loop_, and
// ui_ falls back to proxy_.
SingleThreadHostContext::SingleThreadHostContext(
    scoped_refptr<base::MessageLoopProxy> ui_message_loop)
    : HostContext(nullptr, nullptr),
      loop_(base::MessageLoop::current()),
      proxy_(loop_->message_loop_proxy()),
      ui_(ui_message_loop ? std::move(ui_message_loop) : proxy_) {
  CHECK(loop_);
}

SingleThreadHostContext::~SingleThreadHostContext() = default;

FakeSessionManager::FakeSessionManager(bool* destroyed) : destroyed_(destroyed) {}

FakeSessionManager::~FakeSessionManager() {
  // Lets a test see that the host dropped its manager without touching the deleted object.
  if (destroyed_) *destroyed_ = true;
}

protocol::SessionManager::IncomingSessionResponse FakeSessionManager::Offer(
    protocol::FakeSession* session) {
  CHECK(listener_);
  IncomingSessionResponse response = DECLINE;
  listener_->OnIncomingSession(session, &response);
  if (response != ACCEPT) {
    delete session;
    return response;
  }
  // As the real manager does once it has sent session-accept, which carries the host's
  // first authentication message.
  session->SetState(protocol::Session::CONNECTED);
  return response;
}

void FakeSessionManager::Init(SignalStrategy* signal_strategy, Listener* listener,
                              const protocol::NetworkSettings& settings) {
  signal_strategy_ = signal_strategy;
  listener_ = listener;
  settings_ = settings;
}

std::unique_ptr<protocol::Session> FakeSessionManager::Connect(
    const std::string&, std::unique_ptr<protocol::Authenticator>,
    std::unique_ptr<protocol::CandidateSessionConfig>,
    const protocol::Session::StateChangeCallback&) {
  // Outgoing sessions are not played; the arguments are simply destroyed.
  return nullptr;
}

void FakeSessionManager::set_authenticator_factory(
    std::unique_ptr<protocol::AuthenticatorFactory> factory) {
  authenticator_factory_ = std::move(factory);
}

RecordingInjector::RecordingInjector() = default;
RecordingInjector::~RecordingInjector() = default;

void RecordingInjector::InjectClipboardEvent(const protocol::ClipboardEvent&) {
  events_.push_back("clipboard");
}

void RecordingInjector::InjectKeyEvent(const protocol::KeyEvent& event) {
  std::string line = "key " + std::to_string(event.keycode()) + (event.pressed() ? " down" : " up");
  if (event.has_usb_keycode()) {
    // Exactly large enough for a 32-bit code: 7 characters of prefix, up to 8 hex digits and the
    // terminating null make 16.
    char usb[16];
    std::snprintf(usb, sizeof(usb), " usb 0x%x", event.usb_keycode());
    line += usb;
  }
  events_.push_back(line);
}

void RecordingInjector::InjectMouseEvent(const protocol::MouseEvent& event) {
  std::string line = "mouse";
  // A position needs both coordinates and a button needs both its fields; an event with neither is
  // recorded as plain "mouse".
  if (event.has_x() && event.has_y()) {
    line += " " + std::to_string(event.x()) + "," + std::to_string(event.y());
  }
  if (event.has_button() && event.has_button_down()) {
    line += " button " + std::to_string(event.button()) + (event.button_down() ? " down" : " up");
  }
  events_.push_back(line);
}

std::vector<std::string> RecordingInjector::Take() { return std::exchange(events_, {}); }

// Only the address of own_events_ is taken, so it does not matter that the list is constructed
// after this pointer.
RecordingStatusObserver::RecordingStatusObserver() : events(&own_events_) {}
RecordingStatusObserver::~RecordingStatusObserver() = default;

void RecordingStatusObserver::OnAccessDenied(const std::string& jid) { Record("denied " + jid); }

void RecordingStatusObserver::OnClientAuthenticated(const std::string& jid) {
  Record("authenticated " + jid);
  if (on_authenticated) on_authenticated(jid);
}

void RecordingStatusObserver::OnClientDisconnected(const std::string& jid) {
  Record("disconnected " + jid);
}

void RecordingStatusObserver::OnClientConnectionLost(const std::string& jid) {
  Record("connection lost " + jid);
}

void RecordingStatusObserver::OnClientRouteChange(const std::string& jid,
                                                  const std::string& channel_name,
                                                  const protocol::TransportRoute& route) {
  Record("route " + jid + " " + channel_name + " " +
         protocol::TransportRoute::GetTypeString(route.type));
}

void RecordingStatusObserver::OnShutdown() {
  Record("shutdown");
  if (on_shutdown) on_shutdown();
}

HostHarness::HostHarness(scoped_refptr<base::MessageLoopProxy> ui_message_loop,
                         std::unique_ptr<CursorSource> cursor_source,
                         std::unique_ptr<Clipboard> clipboard)
    : loop_(base::MessageLoop::current()), context_(std::move(ui_message_loop)) {
  auto capturer = std::make_unique<FakeCapturer>(ScreenSize(64, 48));
  capturer->set_dirty(false);
  capturer_ = capturer.get();
  auto injector = std::make_unique<RecordingInjector>();
  injector_ = injector.get();
  desktop_ =
      std::make_unique<DesktopEnvironment>(&context_, std::move(capturer), std::move(injector));
  desktop_->set_cursor_source(std::move(cursor_source));
  desktop_->set_clipboard(std::move(clipboard));

  protocol::NetworkSettings settings;
  settings.nat_traversal_mode = 2;
  host_ =
      base::MakeRefCounted<ZevodederiHost>(&context_, &signal_strategy_, desktop_.get(), settings);
  host_->set_session_manager_factory(ZevodederiHost::SessionManagerFactory([this] {
    ++session_managers_made_;
    auto manager = std::make_unique<FakeSessionManager>(&session_manager_destroyed_);
    session_manager_ = manager.get();
    return std::unique_ptr<protocol::SessionManager>(std::move(manager));
  }));
}

HostHarness::~HostHarness() {
  // The first run lets the shutdown's posted work finish while the host is still referenced here.
  // Dropping the reference may leave more work on the loop, which the second run clears before the
  // members go.
  host_->Shutdown(base::Closure());
  loop_->RunUntilIdle();
  host_ = nullptr;
  loop_->RunUntilIdle();
}

protocol::FakeSession* HostHarness::Offer(
    const std::string& jid, protocol::SessionManager::IncomingSessionResponse* response,
    std::unique_ptr<protocol::CandidateSessionConfig> offer) {
  CHECK(session_manager_);
  auto* session = new protocol::FakeSession(jid);
  if (offer) session->set_candidate_config(std::move(offer));
  *response = session_manager_->Offer(session);
  return *response == protocol::SessionManager::ACCEPT ? session : nullptr;
}

protocol::FakeSession* HostHarness::Accept(
    const std::string& jid, std::unique_ptr<protocol::CandidateSessionConfig> offer) {
  protocol::SessionManager::IncomingSessionResponse response;
  protocol::FakeSession* session = Offer(jid, &response, std::move(offer));
  CHECK(session);
  return session;
}

void HostHarness::Authenticate(protocol::FakeSession* session) {
  // Copied first because the session may be gone once it has been authenticated.
  const std::string jid = session->jid();
  protocol::FakeSession::Peers peers = session->AuthenticateAndConnectChannels();
  // Stored before the loop runs, so the client's channel ends stay alive while the host handles
  // what is posted. A second session from the same JID replaces the first one's ends.
  peers_[jid] = std::move(peers);
  loop_->RunUntilIdle();
}

void HostHarness::SendKey(const std::string& jid, int keycode, bool pressed) {
  protocol::EventMessage message;
  message.mutable_key_event()->set_keycode(keycode);
  message.mutable_key_event()->set_pressed(pressed);
  SendEvent(jid, &message);
}

void HostHarness::SendMouse(const std::string& jid, int x, int y) {
  protocol::EventMessage message;
  message.mutable_mouse_event()->set_x(x);
  message.mutable_mouse_event()->set_y(y);
  SendEvent(jid, &message);
}

void HostHarness::SendEvent(const std::string& jid, protocol::EventMessage* message) {
  // One counter serves all clients: if one sends a key and another then a move, they carry 1 and
  // 2.
  message->set_sequence_number(++sequence_number_);
  // The JID must have been through Authenticate; at() throws for an unknown one.
  protocol::WriteFramedMessage(peers_.at(jid).event.get(), *message);
  loop_->RunUntilIdle();
}

}  // namespace duvazedi
