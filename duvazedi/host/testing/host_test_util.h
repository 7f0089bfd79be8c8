// Test doubles for the host core: a host context whose threads are all the test's own,
// a session manager the test offers sessions through, an input injector and a status
// observer that record what reaches them.
#ifndef DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_
#define DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/ref_counted.h"
#include "duvazedi/host/capture/cursor_source.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/input/clipboard.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/session_manager.h"
#include "duvazedi/protocol/session/testing/fake_session.h"

namespace duvazedi {

class DesktopEnvironment;
class FakeCapturer;
class ZevodederiHost;

namespace protocol {
class EventMessage;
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
// session: asks the listener and, unless accepted, destroys the session; an accepted one
// moves to CONNECTED, as once session-accept went out.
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
class RecordingInjector : public EventExecutor {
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
  void OnClientConnectionLost(const std::string& jid) override;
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

// A ZevodederiHost on the loop of the thread that makes the harness, with a 64 x 48
// FakeCapturer (clean frames, so nothing is encoded), a RecordingInjector and a
// FakeSessionManager; the test plays the clients. Not started. The destructor shuts the
// host down and lets the loop finish, so declare the observers the test adds before it.
class HostHarness {
 public:
  // |ui_message_loop| as for SingleThreadHostContext. NAT traversal is on. The desktop
  // shows its pointer through |cursor_source| and shares |clipboard| when there are ones.
  explicit HostHarness(scoped_refptr<base::MessageLoopProxy> ui_message_loop = nullptr,
                       std::unique_ptr<CursorSource> cursor_source = nullptr,
                       std::unique_ptr<Clipboard> clipboard = nullptr);
  ~HostHarness();
  HostHarness(const HostHarness&) = delete;
  HostHarness& operator=(const HostHarness&) = delete;

  ZevodederiHost* host() const { return host_.get(); }
  SingleThreadHostContext* context() { return &context_; }
  FakeSignalStrategy* signal_strategy() { return &signal_strategy_; }
  DesktopEnvironment* desktop() const { return desktop_.get(); }
  FakeCapturer* capturer() const { return capturer_; }
  RecordingInjector* injector() const { return injector_; }
  // The manager the host made at Start (owned by the host), or null.
  FakeSessionManager* session_manager() const { return session_manager_; }
  int session_managers_made() const { return session_managers_made_; }
  bool session_manager_destroyed() const { return session_manager_destroyed_; }

  // Offers a session from |jid| (the default configuration, or |offer|): the accepted
  // session (owned by the host), or null.
  protocol::FakeSession* Offer(const std::string& jid,
                               protocol::SessionManager::IncomingSessionResponse* response,
                               std::unique_ptr<protocol::CandidateSessionConfig> offer = nullptr);
  // Offers a session that must be accepted.
  protocol::FakeSession* Accept(const std::string& jid,
                                std::unique_ptr<protocol::CandidateSessionConfig> offer = nullptr);
  // Authenticates |session| and connects its channels, then lets the loop run. The host
  // may drop the session on the way; it is not touched afterwards.
  void Authenticate(protocol::FakeSession* session);
  // Sends a key or a pointer move on the client's event channel and lets the loop run.
  void SendKey(const std::string& jid, int keycode, bool pressed);
  void SendMouse(const std::string& jid, int x, int y);
  // The client's end of |jid|'s control channel (once authenticated).
  net::InMemoryStreamSocket* control_peer(const std::string& jid) {
    return peers_.at(jid).control.get();
  }

 private:
  void SendEvent(const std::string& jid, protocol::EventMessage* message);

  base::MessageLoop* const loop_;
  SingleThreadHostContext context_;
  FakeSignalStrategy signal_strategy_{"host@example.com/zevodederi"};
  FakeCapturer* capturer_ = nullptr;
  RecordingInjector* injector_ = nullptr;
  std::unique_ptr<DesktopEnvironment> desktop_;
  scoped_refptr<ZevodederiHost> host_;
  FakeSessionManager* session_manager_ = nullptr;
  int session_managers_made_ = 0;
  bool session_manager_destroyed_ = false;
  std::map<std::string, protocol::FakeSession::Peers> peers_;
  int64_t sequence_number_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_TESTING_HOST_TEST_UTIL_H_
