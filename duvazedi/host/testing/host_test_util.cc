#include "duvazedi/host/testing/host_test_util.h"

#include <cstdio>
#include <utility>

#include "base/logging.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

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
  if (destroyed_) *destroyed_ = true;
}

protocol::SessionManager::IncomingSessionResponse FakeSessionManager::Offer(
    protocol::FakeSession* session) {
  CHECK(listener_);
  IncomingSessionResponse response = DECLINE;
  listener_->OnIncomingSession(session, &response);
  if (response != ACCEPT) delete session;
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
    char usb[16];
    std::snprintf(usb, sizeof(usb), " usb 0x%x", event.usb_keycode());
    line += usb;
  }
  events_.push_back(line);
}

void RecordingInjector::InjectMouseEvent(const protocol::MouseEvent& event) {
  std::string line = "mouse";
  if (event.has_x() && event.has_y()) {
    line += " " + std::to_string(event.x()) + "," + std::to_string(event.y());
  }
  if (event.has_button() && event.has_button_down()) {
    line += " button " + std::to_string(event.button()) + (event.button_down() ? " down" : " up");
  }
  events_.push_back(line);
}

std::vector<std::string> RecordingInjector::Take() { return std::exchange(events_, {}); }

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

}  // namespace duvazedi
