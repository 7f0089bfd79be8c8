// Test doubles for the host core: a host context whose threads are all the test's own,
// a session manager the test offers sessions through, an input injector and a status
// observer that record what reaches them.
#ifndef DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_
#define DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/session_manager.h"

namespace duvazedi {

namespace protocol {
class FakeSession;
class KeyEvent;
class MouseEvent;
}  // namespace protocol

// Network, capture, encode and desktop work all run on the loop of the thread that made
// the context, so a test steps through everything with RunUntilIdle. The UI task runner
// is |ui_message_loop| when given, else that same loop. Start does nothing.
class SingleThreadHostContext : public HostContext {
 public:
  explicit SingleThreadHostContext(scoped_refptr<base::MessageLoopProxy> ui_message_loop = nullptr);
  ~SingleThreadHostContext() override;

  bool Start() override { return true; }
  base::MessageLoopProxy* ui_message_loop() override { return ui_.get(); }
  base::MessageLoop* main_message_loop() override { return loop_; }
  base::MessageLoop* encode_message_loop() override { return loop_; }
  base::MessageLoopProxy* network_message_loop() override { return proxy_.get(); }
  base::MessageLoop* desktop_message_loop() override { return loop_; }

 private:
  base::MessageLoop* const loop_;
  const scoped_refptr<base::MessageLoopProxy> proxy_;
  const scoped_refptr<base::MessageLoopProxy> ui_;
};

// Owned by the host that made it. Offer plays the real manager's part for one incoming
// session: asks the listener and, unless accepted, destroys the session.
class FakeSessionManager : public protocol::SessionManager {
 public:
  // |destroyed| (may be null) is set when the manager goes.
  explicit FakeSessionManager(bool* destroyed = nullptr);
  ~FakeSessionManager() override;

  IncomingSessionResponse Offer(protocol::FakeSession* session);

  Listener* listener() const { return listener_; }
  SignalStrategy* signal_strategy() const { return signal_strategy_; }
  const protocol::NetworkSettings& settings() const { return settings_; }
  protocol::AuthenticatorFactory* authenticator_factory() const {
    return authenticator_factory_.get();
  }

  // protocol::SessionManager:
  void Init(SignalStrategy* signal_strategy, Listener* listener,
            const protocol::NetworkSettings& settings) override;
  std::unique_ptr<protocol::Session> Connect(
      const std::string& host_jid, std::unique_ptr<protocol::Authenticator> authenticator,
      std::unique_ptr<protocol::CandidateSessionConfig> config,
      const protocol::Session::StateChangeCallback& callback) override;
  void Close() override {}
  void set_authenticator_factory(std::unique_ptr<protocol::AuthenticatorFactory> factory) override;

 private:
  bool* const destroyed_;
  SignalStrategy* signal_strategy_ = nullptr;
  Listener* listener_ = nullptr;
  protocol::NetworkSettings settings_;
  std::unique_ptr<protocol::AuthenticatorFactory> authenticator_factory_;
};

// Records each event as a line: "key 16 down", "key 16 up usb 0x700e1",
// "mouse 10,20", "mouse 10,20 button 1 down", "clipboard".
class RecordingInjector : public protocol::ClipboardStub, public protocol::InputStub {
 public:
  RecordingInjector();
  ~RecordingInjector() override;

  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override;
  void InjectKeyEvent(const protocol::KeyEvent& event) override;
  void InjectMouseEvent(const protocol::MouseEvent& event) override;

  // Clears and returns what was recorded.
  std::vector<std::string> Take();
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::vector<std::string> events_;
};

// Records each notification as a line: "denied JID", "authenticated JID",
// "disconnected JID", "route JID CHANNEL TYPE", "shutdown". The hooks run after the line
// is recorded.
class RecordingStatusObserver : public HostStatusObserver {
 public:
  RecordingStatusObserver();
  ~RecordingStatusObserver() override;

  void OnAccessDenied(const std::string& jid) override;
  void OnClientAuthenticated(const std::string& jid) override;
  void OnClientDisconnected(const std::string& jid) override;
  void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                           const protocol::TransportRoute& route) override;
  void OnShutdown() override;

  std::function<void(const std::string& jid)> on_authenticated;
  std::function<void()> on_shutdown;
  // Shared by several observers to see the order across them; its own list otherwise.
  std::vector<std::string>* events;

 private:
  void Record(const std::string& line) { events->push_back(line); }
  std::vector<std::string> own_events_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_
