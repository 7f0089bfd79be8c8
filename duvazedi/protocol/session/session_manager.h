// Listens on the signalling connection for sessions, answers their stanzas and routes
// them to the sessions by id; also opens sessions to a host (the initiating side).
// Everything runs on the network thread.
#ifndef DUVAZEDI_PROTOCOL_SESSION_SESSION_MANAGER_H_
#define DUVAZEDI_PROTOCOL_SESSION_SESSION_MANAGER_H_

#include <memory>
#include <string>

#include "duvazedi/protocol/session/session.h"

namespace duvazedi {

class SignalStrategy;

namespace protocol {

class Authenticator;
class AuthenticatorFactory;
class CandidateSessionConfig;

struct NetworkSettings {
  // 0 disabled, 2 enabled.
  int nat_traversal_mode = 0;
  // 0 means no limit.
  int min_port = 0;
  int max_port = 0;
};

class SessionManager {
 public:
  enum IncomingSessionResponse {
    ACCEPT = 0,
    INCOMPATIBLE = 1,
    DECLINE = 2,
  };

  class Listener {
   public:
    // Signalling is up (and the relay servers are known when NAT traversal is on).
    virtual void OnSessionManagerReady() = 0;
    // A peer opened |session|. |response| is DECLINE unless changed. A listener answering
    // ACCEPT has called set_config on the session and takes ownership of it.
    virtual void OnIncomingSession(Session* session, IncomingSessionResponse* response) = 0;

   protected:
    virtual ~Listener() = default;
  };

  virtual ~SessionManager() = default;

  // |signal_strategy| and |listener| are not owned and outlive the manager (or Close).
  virtual void Init(SignalStrategy* signal_strategy, Listener* listener,
                    const NetworkSettings& settings) = 0;
  // Opens a session to |host_jid|; |authenticator| is in state MESSAGE_READY.
  virtual std::unique_ptr<Session> Connect(const std::string& host_jid,
                                           std::unique_ptr<Authenticator> authenticator,
                                           std::unique_ptr<CandidateSessionConfig> config,
                                           const Session::StateChangeCallback& callback) = 0;
  // All sessions must be gone already.
  virtual void Close() = 0;
  virtual void set_authenticator_factory(std::unique_ptr<AuthenticatorFactory> factory) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_SESSION_MANAGER_H_
