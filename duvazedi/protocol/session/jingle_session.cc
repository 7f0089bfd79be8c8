/*
 * Runs one session, from either side, through its states by exchanging signalling messages with
 * the peer. An outgoing session begins with StartConnection and waits for the accept; an incoming
 * one needs InitializeIncomingConnection, then set_config, then AcceptIncomingConnection.
 * Authentication messages ride in the initiate and the accept and go on in session-info until the
 * authenticator accepts or rejects. Transports are kept by name in channels_, and candidates
 * travel between them and the peer in messages. State changes run a callback that may destroy the
 * session, so code that continues afterwards holds a weak pointer.
 */
#include "duvazedi/protocol/session/jingle_session.h"

#include <algorithm>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace protocol {
namespace {

// A request unanswered for this long ends the session with SIGNALING_TIMEOUT, in
// OnMessageResponse.
constexpr base::TimeDelta kDefaultMessageTimeout = base::TimeDelta::FromSeconds(10);
constexpr base::TimeDelta kTransportInfoSendDelay = base::TimeDelta::FromMilliseconds(2);

ErrorCode AuthRejectionReasonToErrorCode(Authenticator::RejectionReason reason) {
  switch (reason) {
    case Authenticator::INVALID_CREDENTIALS:
      return AUTHENTICATION_FAILED;
    case Authenticator::PROTOCOL_ERROR:
      return INCOMPATIBLE_PROTOCOL;
  }
  return UNKNOWN_ERROR;
}

}  // namespace

JingleSession::JingleSession(JingleSessionManager* session_manager)
    : session_manager_(session_manager) {}

// The session itself sends no terminate here. Deleting a transport changes channels_ through
// OnTransportDeleted, so the loop takes begin() afresh each time instead of walking an iterator.
// The manager is told last and must outlive the session.
JingleSession::~JingleSession() {
  pending_requests_.clear();
  // Each transport removes itself from the map as it goes.
  while (!channels_.empty()) delete channels_.begin()->second;
  transport_infos_timer_.Stop();
  session_manager_->SessionDestroyed(this);
}

void JingleSession::SetStateChangeCallback(const StateChangeCallback& callback) {
  DCHECK(!callback.is_null());
  state_change_callback_ = callback;
}

void JingleSession::SetRouteChangeCallback(const RouteChangeCallback& callback) {
  route_change_callback_ = callback;
}

// For the incoming side, once, before AcceptIncomingConnection. The outgoing side gets its
// configuration from the peer's accept, in InitializeConfigFromDescription.
void JingleSession::set_config(const SessionConfig& config) {
  DCHECK(!config_is_set_);
  config_ = config;
  config_is_set_ = true;
}

// The authenticator must have its first message ready, because that message travels in the
// initiate. The offered configuration is cloned into the message and the original kept, since the
// peer's answer is checked against it later.
void JingleSession::StartConnection(const std::string& peer_jid,
                                    std::unique_ptr<Authenticator> authenticator,
                                    std::unique_ptr<CandidateSessionConfig> config,
                                    const StateChangeCallback& state_change_callback) {
  DCHECK(authenticator && authenticator->state() == Authenticator::MESSAGE_READY);
  peer_jid_ = peer_jid;
  authenticator_ = std::move(authenticator);
  candidate_config_ = std::move(config);
  state_change_callback_ = state_change_callback;

  // A random id in [0, 2^63 - 1).
  session_id_ = std::to_string(base::RandUint64() % ((uint64_t{1} << 63) - 1));

  JingleMessage message(peer_jid_, JingleMessage::SESSION_INITIATE, session_id_);
  message.from = session_manager_->signal_strategy_->GetLocalJid();
  message.description = std::make_unique<ContentDescription>(candidate_config_->Clone(),
                                                             authenticator_->GetNextMessage());
  SendMessage(message);
  SetState(CONNECTING);
}

// Records the offer and moves to CONNECTING without sending anything. The authenticator, when
// given, has to be waiting for a message, because AcceptIncomingConnection feeds it the one in the
// initiate.
void JingleSession::InitializeIncomingConnection(const JingleMessage& initiate_message,
                                                 std::unique_ptr<Authenticator> authenticator) {
  DCHECK(initiate_message.description);
  DCHECK(!authenticator || authenticator->state() == Authenticator::WAITING_MESSAGE);
  peer_jid_ = initiate_message.from;
  session_id_ = initiate_message.sid;
  candidate_config_ = initiate_message.description->config()->Clone();
  authenticator_ = std::move(authenticator);
  SetState(CONNECTING);
}

// Must be given the same initiate again, because InitializeIncomingConnection does not keep its
// authentication element. A missing element or a rejection ends the session before any accept is
// sent.
void JingleSession::AcceptIncomingConnection(const JingleMessage& initiate_message) {
  DCHECK(config_is_set_);
  const xmpp::XmlElement* first_auth_message =
      initiate_message.description->authenticator_message();
  if (!first_auth_message) {
    CloseInternal(INCOMPATIBLE_PROTOCOL);
    return;
  }
  authenticator_->ProcessMessage(first_auth_message);
  if (authenticator_->state() == Authenticator::REJECTED) {
    CloseInternal(AuthRejectionReasonToErrorCode(authenticator_->rejection_reason()));
    return;
  }

  JingleMessage message(peer_jid_, JingleMessage::SESSION_ACCEPT, session_id_);
  std::unique_ptr<xmpp::XmlElement> auth_message;
  if (authenticator_->state() == Authenticator::MESSAGE_READY) {
    auth_message = authenticator_->GetNextMessage();
  }
  // The accept names the one configuration chosen with set_config, not the list that was offered.
  message.description = std::make_unique<ContentDescription>(
      CandidateSessionConfig::CreateFrom(config_), std::move(auth_message));
  SendMessage(message);

  // The state callback may destroy the session once it has ended; guard the second step.
  base::WeakPtr<JingleSession> self = weak_factory_.GetWeakPtr();
  SetState(CONNECTED);
  if (self && authenticator_->state() == Authenticator::ACCEPTED) SetState(AUTHENTICATED);
}

// The session owns the transport through a raw pointer in channels_: release() gives up the
// unique_ptr, and OnTransportDeleted takes the entry out when the transport is deleted. The entry
// is made before Initialize and Connect, so that a transport deleted during either is still found.
// A name may be used again only once its transport is gone.
void JingleSession::CreateStreamChannel(const std::string& name,
                                        const StreamChannelCallback& callback) {
  DCHECK(!channels_.count(name));
  std::unique_ptr<ChannelAuthenticator> channel_authenticator =
      authenticator_->CreateChannelAuthenticator();
  std::unique_ptr<StreamTransport> transport =
      session_manager_->transport_factory_->CreateStreamTransport();
  StreamTransport* raw = transport.release();
  channels_[name] = raw;
  raw->Initialize(name, session_manager_->transport_config_, this,
                  std::move(channel_authenticator));
  raw->Connect(StreamTransport::ConnectedCallback(
      [callback](std::unique_ptr<net::StreamSocket> socket) { callback.Run(std::move(socket)); }));
}

// The factory may return null here, and then channels_ gets no entry, so the name stays free for
// another try. Otherwise ownership works as in CreateStreamChannel.
void JingleSession::CreateDatagramChannel(const std::string& name,
                                          const DatagramChannelCallback& callback) {
  DCHECK(!channels_.count(name));
  std::unique_ptr<DatagramTransport> transport =
      session_manager_->transport_factory_->CreateDatagramTransport();
  if (!transport) {
    // No datagram transport on offer: the channel fails, after this call returns.
    base::MessageLoop::current()->PostTask(
        "duvazedi::protocol::JingleSession::CreateDatagramChannel",
        base::Closure([callback] { callback.Run(nullptr); }));
    return;
  }
  DatagramTransport* raw = transport.release();
  channels_[name] = raw;
  raw->Initialize(name, session_manager_->transport_config_, this,
                  authenticator_->CreateChannelAuthenticator());
  raw->Connect(DatagramTransport::ConnectedCallback(
      [callback](std::unique_ptr<net::Socket> socket) { callback.Run(std::move(socket)); }));
}

// Deleting the transport also erases its map entry, by way of OnTransportDeleted, so the iterator
// is invalid afterwards. An unknown name or a channel already connected is left alone.
void JingleSession::CancelChannelCreation(const std::string& name) {
  auto it = channels_.find(name);
  if (it != channels_.end() && !it->second->is_connected()) delete it->second;
}

// Later candidates do not restart the timer, so a steady stream cannot put off sending. With the 2
// ms delay, candidates arriving at 0 and 1 ms leave in one message at about 2 ms; one arriving at
// 3 ms starts the next batch.
void JingleSession::OnTransportCandidate(Transport* transport,
                                         const jingle_glue::Candidate& candidate) {
  pending_candidates_.push_back(candidate);
  if (!transport_infos_timer_.IsRunning()) {
    // Candidates gathered together leave together.
    transport_infos_timer_.Start(
        kTransportInfoSendDelay,
        base::Bind(&JingleSession::SendTransportInfo, weak_factory_.GetWeakPtr()));
  }
}

void JingleSession::OnTransportRouteChange(Transport* transport, const TransportRoute& route) {
  if (!route_change_callback_.is_null()) route_change_callback_.Run(transport->name(), route);
}

// The pointer is compared as well as the name, so a transport cannot remove an entry that by now
// belongs to another one under the same name.
void JingleSession::OnTransportDeleted(Transport* transport) {
  auto it = channels_.find(transport->name());
  if (it != channels_.end() && it->second == transport) channels_.erase(it);
}

void JingleSession::SendTransportInfo() {
  JingleMessage message(peer_jid_, JingleMessage::TRANSPORT_INFO, session_id_);
  message.candidates.swap(pending_candidates_);
  SendMessage(message);
}

// Requests are appended in sending order, and OnMessageResponse relies on that order to drop the
// older ones. A send that yields no request is only logged: the state stays as it was, and no
// timeout will follow.
void JingleSession::SendMessage(JingleMessage& message) {
  std::unique_ptr<IqRequest> request = session_manager_->iq_sender_->SendIq(
      message.ToXml(),
      base::Bind(&JingleSession::OnMessageResponse, weak_factory_.GetWeakPtr(), message.action));
  if (!request) {
    LOG(ERROR) << "Failed to send a " << JingleMessage::GetActionName(message.action) << " message";
    return;
  }
  request->SetTimeout(kDefaultMessageTimeout);
  pending_requests_.push_back(std::move(request));
}

void JingleSession::OnMessageResponse(JingleMessage::ActionType request_type, IqRequest* request,
                                      const xmpp::XmlElement* response) {
  // The answered request, and every request older than it, are done. (A request may be
  // destroyed from inside its own callback.)
  auto answered = std::find_if(pending_requests_.begin(), pending_requests_.end(),
                               [request](const auto& r) { return r.get() == request; });
  // With A, B and C pending, an answer to B removes A and B and leaves C. After the erase, request
  // may point to a destroyed object, so nothing below uses it.
  if (answered != pending_requests_.end()) {
    pending_requests_.erase(pending_requests_.begin(), std::next(answered));
  }

  std::string type_str = JingleMessage::GetActionName(request_type);
  if (!response) {
    LOG(ERROR) << type_str << " request timed out.";
    CloseInternal(SIGNALING_TIMEOUT);
    return;
  }
  const std::string& type = response->Attr(xmpp::kQnType);
  if (type != xmpp::kTypeResult) {
    // The reply echoes our request, whose authentication element may hold a token: log
    // the reply with only its error element.
    xmpp::XmlElement logged(xmpp::kQnIq, true);
    for (const auto& attr : response->Attrs()) logged.SetAttr(attr.first, attr.second);
    if (const xmpp::XmlElement* error = response->FirstNamed(xmpp::kQnError)) {
      logged.AddElement(std::make_unique<xmpp::XmlElement>(*error));
    }
    LOG(ERROR) << "Received error in response to " << type_str << " message: \"" << logged.Str()
               << "\". Terminating the session.";
    // A refused session-info is treated as a failure to agree on the authentication exchange; a
    // refusal of another message is taken as the peer being away.
    CloseInternal(request_type == JingleMessage::SESSION_INFO ? INCOMPATIBLE_PROTOCOL
                                                              : PEER_IS_OFFLINE);
  }
}

// Each path runs reply_callback exactly once, here or in the handler it calls. Accepted messages
// are answered before they are acted on, because acting can change the state, and the state
// callback may destroy the session.
void JingleSession::OnIncomingMessage(const JingleMessage& message,
                                      const ReplyCallback& reply_callback) {
  if (message.from != peer_jid_) {
    // Only the peer speaks for its session.
    reply_callback.Run(JingleMessageReply::INVALID_SID);
    return;
  }
  switch (message.action) {
    case JingleMessage::SESSION_ACCEPT:
      OnAccept(message, reply_callback);
      break;
    case JingleMessage::SESSION_INFO:
      OnSessionInfo(message, reply_callback);
      break;
    case JingleMessage::TRANSPORT_INFO:
      reply_callback.Run(JingleMessageReply::NONE);
      ProcessTransportInfo(message);
      break;
    case JingleMessage::SESSION_TERMINATE:
      OnTerminate(message, reply_callback);
      break;
    default:
      reply_callback.Run(JingleMessageReply::UNEXPECTED_REQUEST);
  }
}

void JingleSession::OnAccept(const JingleMessage& message, const ReplyCallback& reply_callback) {
  if (state_ != CONNECTING) {
    reply_callback.Run(JingleMessageReply::UNEXPECTED_REQUEST);
    return;
  }
  reply_callback.Run(JingleMessageReply::NONE);

  const xmpp::XmlElement* auth_message = message.description->authenticator_message();
  if (!auth_message) {
    CloseInternal(INCOMPATIBLE_PROTOCOL);
    return;
  }
  // A rejection is not looked at yet: if the configuration is good, the session still goes to
  // CONNECTED, and ProcessAuthenticationStep then closes it with the matching error.
  authenticator_->ProcessMessage(auth_message);
  if (!InitializeConfigFromDescription(message.description.get())) {
    CloseInternal(INCOMPATIBLE_PROTOCOL);
    return;
  }
  ProcessTransportInfo(message);

  base::WeakPtr<JingleSession> self = weak_factory_.GetWeakPtr();
  SetState(CONNECTED);
  // The callback for CONNECTED may have destroyed the session, and then even reading
  // authenticator_ would touch freed memory.
  if (!self) return;
  if (authenticator_->state() == Authenticator::ACCEPTED) {
    SetState(AUTHENTICATED);
  } else {
    ProcessAuthenticationStep();
  }
}

// There are two kinds of refusal. Info that is no authentication message is turned down and the
// session goes on; an authentication message that comes out of turn ends the session.
void JingleSession::OnSessionInfo(const JingleMessage& message,
                                  const ReplyCallback& reply_callback) {
  if (!message.info || !Authenticator::IsAuthenticatorMessage(message.info.get())) {
    reply_callback.Run(JingleMessageReply::UNSUPPORTED_INFO);
    return;
  }
  if (state_ != CONNECTED || authenticator_->state() != Authenticator::WAITING_MESSAGE) {
    // Only the element's name: its content can carry a token or key-exchange message.
    LOG(WARNING) << "Received unexpected authenticator message " << message.info->Name().Merged();
    reply_callback.Run(JingleMessageReply::UNEXPECTED_REQUEST);
    CloseInternal(INCOMPATIBLE_PROTOCOL);
    return;
  }
  reply_callback.Run(JingleMessageReply::NONE);
  authenticator_->ProcessMessage(message.info.get());
  ProcessAuthenticationStep();
}

// Sets the state directly instead of calling CloseInternal, which would send a terminate back to a
// peer that has just sent one.
void JingleSession::OnTerminate(const JingleMessage& message, const ReplyCallback& reply_callback) {
  if (state_ != CONNECTING && state_ != CONNECTED && state_ != AUTHENTICATED) {
    LOG(WARNING) << "Received unexpected session-terminate message.";
    reply_callback.Run(JingleMessageReply::UNEXPECTED_REQUEST);
    return;
  }
  reply_callback.Run(JingleMessageReply::NONE);
  switch (message.reason) {
    case JingleMessage::SUCCESS:
      // Success means two things. While still CONNECTING it is a refusal, and the session ends
      // FAILED with SESSION_REJECTED; later it is a normal end, and the session becomes CLOSED.
      error_ = state_ == CONNECTING ? SESSION_REJECTED : OK;
      break;
    case JingleMessage::DECLINE:
      error_ = AUTHENTICATION_FAILED;
      break;
    case JingleMessage::GENERAL_ERROR:
      error_ = CHANNEL_CONNECTION_ERROR;
      break;
    case JingleMessage::INCOMPATIBLE_PARAMETERS:
      error_ = INCOMPATIBLE_PROTOCOL;
      break;
    default:
      error_ = UNKNOWN_ERROR;
  }
  SetState(error_ != OK ? FAILED : CLOSED);
}

// A candidate for a channel that does not exist is skipped and not kept for later; the others in
// the message are still delivered.
void JingleSession::ProcessTransportInfo(const JingleMessage& message) {
  for (const jingle_glue::Candidate& candidate : message.candidates) {
    auto it = channels_.find(candidate.name);
    if (it == channels_.end()) {
      LOG(WARNING) << "Received candidate for unknown channel " << candidate.name;
      continue;
    }
    it->second->AddRemoteCandidate(candidate);
  }
}

// Returns false with config_ untouched if the answer does not yield a final configuration or
// yields one that the offer does not support. That is why the work is done on a local copy and
// assigned at the end.
bool JingleSession::InitializeConfigFromDescription(const ContentDescription* description) {
  SessionConfig config;
  if (!description->config()->GetFinalConfig(&config)) {
    LOG(ERROR) << "session-accept does not specify configuration";
    return false;
  }
  if (!candidate_config_->IsSupported(config)) {
    LOG(ERROR) << "session-accept specifies an invalid configuration";
    return false;
  }
  // The host's answer, met with what was offered: never more than was asked for.
  config.set_extensions(candidate_config_->extensions().SelectFrom(config.extensions()));
  config_ = config;
  config_is_set_ = true;
  return true;
}

// Sends our next message, if there is one, then reads the state afresh, since taking that message
// can change it. While the authenticator waits, nothing more happens until OnSessionInfo brings
// the peer's next message. The session may be destroyed in here, so callers make this their last
// step.
void JingleSession::ProcessAuthenticationStep() {
  DCHECK(state_ == CONNECTED);
  if (authenticator_->state() == Authenticator::MESSAGE_READY) {
    JingleMessage message(peer_jid_, JingleMessage::SESSION_INFO, session_id_);
    message.info = authenticator_->GetNextMessage();
    DCHECK(message.info);
    SendMessage(message);
  }
  if (authenticator_->state() == Authenticator::ACCEPTED) {
    SetState(AUTHENTICATED);
  } else if (authenticator_->state() == Authenticator::REJECTED) {
    CloseInternal(AuthRejectionReasonToErrorCode(authenticator_->rejection_reason()));
  }
}

// The terminate goes out before SetState, while the session still exists for certain. Outside the
// three live states nothing is sent, so closing an ended session does not produce a second
// terminate.
void JingleSession::CloseInternal(ErrorCode error) {
  if (state_ == CONNECTING || state_ == CONNECTED || state_ == AUTHENTICATED) {
    JingleMessage::Reason reason;
    switch (error) {
      case OK:
        reason = JingleMessage::SUCCESS;
        break;
      case SESSION_REJECTED:
      case AUTHENTICATION_FAILED:
        reason = JingleMessage::DECLINE;
        break;
      case INCOMPATIBLE_PROTOCOL:
        reason = JingleMessage::INCOMPATIBLE_PARAMETERS;
        break;
      default:
        reason = JingleMessage::GENERAL_ERROR;
    }
    JingleMessage message(peer_jid_, JingleMessage::SESSION_TERMINATE, session_id_);
    message.reason = reason;
    SendMessage(message);
  }
  error_ = error;
  if (state_ != CLOSED && state_ != FAILED) SetState(error != OK ? FAILED : CLOSED);
}

// Setting the current state again is silent and runs no callback. The callback comes last because
// it may destroy the session, and no member may be touched after that.
void JingleSession::SetState(State new_state) {
  if (new_state == state_) return;
  // Nothing leaves an ended session.
  DCHECK(state_ != CLOSED && state_ != FAILED);
  // Keeps the rule where DCHECK is compiled out: a late change, for example to CONNECTED after a
  // close, is dropped.
  if (state_ == CLOSED || state_ == FAILED) return;
  state_ = new_state;
  if (!state_change_callback_.is_null()) state_change_callback_.Run(new_state);
}

}  // namespace protocol
}  // namespace duvazedi
