// One Jingle session: the negotiated configuration, the authentication exchange inside
// session-accept and session-info, the session's channels, and their candidates batched
// into transport-info. Network thread only.
#ifndef DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_H_
#define DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_H_

#include <list>
#include <map>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "duvazedi/protocol/session/session.h"
#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

class IqRequest;

namespace protocol {

class JingleSessionManager;

class JingleSession : public Session, public Transport::EventHandler {
 public:
  // Run once for each incoming message, with NONE as the plain acknowledgement.
  typedef base::Callback<void(JingleMessageReply::ErrorType)> ReplyCallback;

  explicit JingleSession(JingleSessionManager* session_manager);
  ~JingleSession() override;

  // Session:
  void SetStateChangeCallback(const StateChangeCallback& callback) override;
  void SetRouteChangeCallback(const RouteChangeCallback& callback) override;
  ErrorCode error() override { return error_; }
  void CreateStreamChannel(const std::string& name, const StreamChannelCallback& callback) override;
  void CreateDatagramChannel(const std::string& name,
                             const DatagramChannelCallback& callback) override;
  void CancelChannelCreation(const std::string& name) override;
  const std::string& jid() override { return peer_jid_; }
  const CandidateSessionConfig* candidate_config() override { return candidate_config_.get(); }
  const SessionConfig& config() override { return config_; }
  void set_config(const SessionConfig& config) override;
  void Close() override { CloseInternal(OK); }
  void CloseWithError(ErrorCode error) override { CloseInternal(error); }

  // Transport::EventHandler:
  void OnTransportCandidate(Transport* transport, const jingle_glue::Candidate& candidate) override;
  void OnTransportRouteChange(Transport* transport, const TransportRoute& route) override;
  void OnTransportDeleted(Transport* transport) override;

  State state() const { return state_; }
  const std::string& session_id() const { return session_id_; }

 private:
  // The manager starts sessions, hands them their messages and checks authenticator_, all of which
  // are private here.
  friend class JingleSessionManager;

  // Initiating side: sends session-initiate.
  void StartConnection(const std::string& peer_jid, std::unique_ptr<Authenticator> authenticator,
                       std::unique_ptr<CandidateSessionConfig> config,
                       const StateChangeCallback& state_change_callback);
  // Host side.
  void InitializeIncomingConnection(const JingleMessage& initiate_message,
                                    std::unique_ptr<Authenticator> authenticator);
  // Call after InitializeIncomingConnection() and set_config(). The session may be gone when it
  // returns, since the state callback can destroy it.
  void AcceptIncomingConnection(const JingleMessage& initiate_message);

  void OnIncomingMessage(const JingleMessage& message, const ReplyCallback& reply_callback);
  void OnAccept(const JingleMessage& message, const ReplyCallback& reply_callback);
  void OnSessionInfo(const JingleMessage& message, const ReplyCallback& reply_callback);
  void OnTerminate(const JingleMessage& message, const ReplyCallback& reply_callback);
  void ProcessTransportInfo(const JingleMessage& message);
  bool InitializeConfigFromDescription(const ContentDescription* description);
  // Call only while CONNECTED.
  void ProcessAuthenticationStep();

  void SendMessage(JingleMessage& message);
  void OnMessageResponse(JingleMessage::ActionType request_type, IqRequest* request,
                         const xmpp::XmlElement* response);
  void SendTransportInfo();

  // Sends session-terminate only from CONNECTING, CONNECTED or AUTHENTICATED.
  void CloseInternal(ErrorCode error);
  void SetState(State new_state);

  // Not owned. Used for every message sent and in the destructor, so it must outlive the session.
  JingleSessionManager* session_manager_;
  std::string peer_jid_;
  // The configurations we offered, or on the accepting side those the peer offered.
  std::unique_ptr<CandidateSessionConfig> candidate_config_;
  StateChangeCallback state_change_callback_;
  RouteChangeCallback route_change_callback_;
  // Chosen at random when initiating, taken from the peer's message otherwise. It is the manager's
  // map key, so it must not change once the session is registered.
  std::string session_id_;
  // Moves from INITIALIZING to CONNECTING, CONNECTED and AUTHENTICATED, and can end in CLOSED or
  // FAILED, which are final.
  State state_ = INITIALIZING;
  ErrorCode error_ = OK;
  SessionConfig config_;
  bool config_is_set_ = false;
  // Null when the manager had no authenticator for an incoming session; such a session is closed
  // and never accepted.
  std::unique_ptr<Authenticator> authenticator_;
  // Oldest first. OnMessageResponse() relies on this order when it drops everything up to the
  // answered request.
  std::list<std::unique_ptr<IqRequest>> pending_requests_;
  // Transports delete themselves once their delivered socket stack goes; the map holds
  // them until OnTransportDeleted.
  std::map<std::string, Transport*> channels_;
  base::OneShotTimer transport_infos_timer_;
  // Local candidates waiting for transport_infos_timer_.
  std::list<jingle_glue::Candidate> pending_candidates_;
  // Declared last so that it is destroyed first, which invalidates the weak pointers before the
  // other members go.
  base::WeakPtrFactory<JingleSession> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_JINGLE_SESSION_H_
