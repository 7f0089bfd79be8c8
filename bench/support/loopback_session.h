// A host and a client in one process, joined by the real session stack on loopback:
// session negotiation, SPAKE2, ICE (libnice), PseudoTCP and TLS + HMAC channels.
// Signalling is relayed in memory, so nothing waits on an XMPP server. Everything runs on
// the current thread's GLib loop, which is both ends' network thread.
#ifndef BENCH_SUPPORT_LOOPBACK_SESSION_H_
#define BENCH_SUPPORT_LOOPBACK_SESSION_H_

#include <functional>
#include <memory>
#include <string>

#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/session_manager.h"
#include "duvazedi/protocol/video/video_stub.h"

namespace duvazedi {

namespace protocol {
class JingleSessionManager;
}  // namespace protocol

class LoopbackSession : public protocol::SessionManager::Listener,
                        public protocol::ConnectionToClient::EventHandler,
                        public protocol::ConnectionToHost::EventHandler {
 public:
  // |client_video| receives what the host sends on its video channel; not owned.
  explicit LoopbackSession(protocol::VideoStub* client_video);
  LoopbackSession(const LoopbackSession&) = delete;
  LoopbackSession& operator=(const LoopbackSession&) = delete;
  ~LoopbackSession() override;

  // Runs once the host's connection has all channels open (before the client side may know).
  void set_host_opened_callback(std::function<void(protocol::ConnectionToClient*)> callback) {
    host_opened_callback_ = std::move(callback);
  }

  // Starts the session from the client's side; the loop must then run.
  void Connect();

  bool opened() const { return host_opened_ && client_opened_; }
  bool failed() const { return failed_; }
  protocol::ConnectionToClient* host_connection() { return host_connection_.get(); }

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override {}
  void OnIncomingSession(protocol::Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override;

  // protocol::ConnectionToClient::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToClient* connection) override;
  void OnConnectionClosed(protocol::ConnectionToClient*) override {}
  void OnConnectionFailed(protocol::ConnectionToClient*, protocol::ErrorCode) override {
    failed_ = true;
  }
  void OnSequenceNumberUpdated(protocol::ConnectionToClient*, int64_t) override {}
  void OnRouteChange(protocol::ConnectionToClient*, const std::string&,
                     const protocol::TransportRoute&) override {}

  // protocol::ConnectionToHost::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToHost*) override { client_opened_ = true; }
  void OnConnectionClosed(protocol::ConnectionToHost*) override {}
  void OnConnectionFailed(protocol::ConnectionToHost*, protocol::ErrorCode) override {
    failed_ = true;
  }

 private:
  class RelaySignalStrategy;

  protocol::VideoStub* const client_video_;
  std::unique_ptr<RelaySignalStrategy> host_signal_;
  std::unique_ptr<RelaySignalStrategy> client_signal_;
  std::unique_ptr<protocol::JingleSessionManager> host_manager_;
  std::unique_ptr<protocol::JingleSessionManager> client_manager_;
  std::unique_ptr<protocol::ConnectionToClient> host_connection_;
  std::unique_ptr<protocol::ConnectionToHost> client_connection_;
  std::function<void(protocol::ConnectionToClient*)> host_opened_callback_;
  bool host_opened_ = false;
  bool client_opened_ = false;
  bool failed_ = false;
};

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_LOOPBACK_SESSION_H_
