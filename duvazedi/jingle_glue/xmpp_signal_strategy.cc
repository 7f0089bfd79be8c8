/*
 * Runs one XMPP connection at a time for its listeners. Connect builds the login settings, makes a
 * byte stream and starts a client; from then on the client drives everything by calling back. Its
 * state changes arrive in OnConnectionStateChanged and reach the listeners through SetState, while
 * its stanzas arrive in HandleStanza. A client that closes is set aside before DISCONNECTED is
 * announced, so a listener may call Connect again from inside that notification.
 */
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"

#include <algorithm>

#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/jingle_glue/jingle_thread.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "duvazedi/jingle_glue/zidi_token_pre_xmpp_auth.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

const char kDefaultResourceName[] = "zevodederi";

// The engine's close in the terms programs report. A socket error before the stream ever
// opened means the server was not reached; after, the connection was lost.
SignalStrategy::CloseReason ClassifyClose(int error, int subcode, bool was_connected) {
  SignalStrategy::CloseReason reason;
  reason.error = error;
  reason.subcode = subcode;
  switch (error) {
    case xmpp::XmppEngine::ERROR_NONE:
      reason.kind = SignalStrategy::CloseKind::kDisconnected;
      break;
    case xmpp::XmppEngine::ERROR_UNAUTHORIZED:
      reason.kind = SignalStrategy::CloseKind::kRefusedToken;
      break;
    case xmpp::XmppEngine::ERROR_TLS:
      reason.kind = SignalStrategy::CloseKind::kTls;
      break;
    case xmpp::XmppEngine::ERROR_SOCKET:
      // A refused connect while CONNECTING gives kUnreachable, and a reset after CONNECTED gives
      // kEngine. A drop halfway through the login also counts as unreachable, because the state is
      // still CONNECTING then.
      reason.kind = was_connected ? SignalStrategy::CloseKind::kEngine
                                  : SignalStrategy::CloseKind::kUnreachable;
      break;
    default:
      // Login failures other than a refused token land here too, such as a server that offers no
      // mechanism we can use.
      reason.kind = SignalStrategy::CloseKind::kEngine;
      break;
  }
  return reason;
}

}  // namespace

const char* CloseKindName(SignalStrategy::CloseKind kind) {
  switch (kind) {
    case SignalStrategy::CloseKind::kNone:
      return "not closed";
    case SignalStrategy::CloseKind::kDisconnected:
      return "disconnected";
    case SignalStrategy::CloseKind::kUnreachable:
      return "unreachable";
    case SignalStrategy::CloseKind::kRefusedToken:
      return "refused token";
    case SignalStrategy::CloseKind::kTls:
      return "TLS";
    case SignalStrategy::CloseKind::kEngine:
      return "engine error";
  }
  // Reached only by a value outside the enum. With no default in the switch, compilers can warn
  // when a new kind has no name.
  return "unknown";
}

// Uses the global signalling settings and an empty factory, which makes Connect open a real
// socket.
XmppSignalStrategy::XmppSignalStrategy(JingleThread* thread, const std::string& username,
                                       const std::string& auth_token,
                                       const std::string& auth_token_service)
    : XmppSignalStrategy(thread, username, auth_token, auth_token_service, SignalingSettings::Get(),
                         StreamFactory()) {}

XmppSignalStrategy::XmppSignalStrategy(JingleThread* thread, const std::string& username,
                                       const std::string& auth_token,
                                       const std::string& auth_token_service,
                                       const SignalingSettings& settings,
                                       StreamFactory stream_factory)
    : thread_(thread),
      username_(username),
      auth_token_(auth_token),
      auth_token_service_(auth_token_service),
      resource_name_(kDefaultResourceName),
      settings_(settings),
      stream_factory_(std::move(stream_factory)) {}

XmppSignalStrategy::~XmppSignalStrategy() {
  // Listeners must be removed first. The Disconnect below then notifies nobody, so no listener is
  // called on a half-destroyed object or reconnects it.
  CHECK(listeners_.size() == 0U);
  Disconnect();
}

xmpp::XmppClientSettings XmppSignalStrategy::BuildLoginSettings() const {
  xmpp::XmppClientSettings settings;
  size_t at = username_.find('@');
  if (at != std::string::npos) {
    settings.user = username_.substr(0, at);
    settings.host = username_.substr(at + 1);
  } else {
    settings.host = username_;  // no node: the login fails with a missing user name
  }
  settings.resource = resource_name_;
  // The token is a credential: it never goes over a stream that is not encrypted.
  settings.use_tls = xmpp::TLS_REQUIRED;
  settings.token_service = auth_token_service_;
  settings.auth_cookie = auth_token_;
  // The first server, or the one after those that failed (see OnConnectionStateChanged).
  const size_t servers = 1 + settings_.other_servers.size();
  // The remainder takes the count round the list. With two other servers, counts 0, 1, 2 and 3
  // pick xmpp_host, other_servers[0], other_servers[1] and xmpp_host again.
  const size_t index = next_server_ % servers;
  settings.server.host =
      index == 0 ? settings_.xmpp_host : settings_.other_servers[index - 1].first;
  settings.server.port =
      index == 0 ? settings_.xmpp_port : settings_.other_servers[index - 1].second;
  settings.protocol = xmpp::PROTO_TCP;
  settings.proxy_type = xmpp::PROXY_NONE;
  return settings;
}

std::unique_ptr<ZidiTokenPreXmppAuth> XmppSignalStrategy::CreatePreXmppAuth(
    const xmpp::XmppClientSettings& settings, const std::string& auth_namespace) {
  // Joins the parts that BuildLoginSettings split, so the pre-authenticator gets the bare JID
  // without the resource.
  std::string username = settings.user + "@" + settings.host;
  return std::make_unique<ZidiTokenPreXmppAuth>(
      username, settings.auth_cookie, settings.token_service,
      ZidiTokenPreXmppAuth::MechanismForService(settings.token_service), auth_namespace);
}

void XmppSignalStrategy::Connect() {
  // With no thread or no loop there is nothing to compare with, so the check passes.
  DCHECK(!thread_ || !thread_->message_loop() || thread_->message_loop()->BelongsToCurrentThread());
  // A connection still in place is closed first, so listeners hear DISCONNECTED before the new
  // CONNECTING.
  Disconnect();
  // Cleared after Disconnect, since that close records a reason of its own. While the new attempt
  // runs, GetCloseReason reports kNone.
  close_reason_ = CloseReason();

  xmpp::XmppClientSettings settings = BuildLoginSettings();
  std::unique_ptr<xmpp::AsyncStream> stream;
  if (stream_factory_) {
    stream = stream_factory_(settings);
  } else {
    // The login settings carry the proxy, if one is configured.
    stream = std::make_unique<XmppSocketAdapter>(
        XmppSocketAdapter::FromClientSettings(settings, settings_.ca_file));
  }

  xmpp_client_ = std::make_unique<xmpp::XmppClient>();
  xmpp_client_->Connect(settings, std::string(), std::move(stream),
                        CreatePreXmppAuth(settings, settings_.auth_namespace));
  // The callback and the stanza handler are both in place before Start, so nothing the client
  // reports is missed. The weak pointer turns a callback that outlives this object into a no-op.
  xmpp_client_->set_state_callback(
      base::Bind(&XmppSignalStrategy::OnConnectionStateChanged, weak_factory_.GetWeakPtr()));
  xmpp_client_->engine()->AddStanzaHandler(this, xmpp::XmppEngine::HL_TYPE);
  xmpp_client_->Start();
  SetState(CONNECTING);
}

void XmppSignalStrategy::Disconnect() {
  if (!xmpp_client_) return;
  xmpp::XmppClient* client = xmpp_client_.get();
  // Taken out first, so no stanza reaches the listeners during the close and the engine, which
  // lives on until a later turn, keeps no pointer to this object.
  client->engine()->RemoveStanzaHandler(this);
  client->Disconnect();
  // The client reports its close synchronously, and the state handler lets it go. (A
  // listener may have connected anew from its DISCONNECTED notification.)
  CHECK(xmpp_client_.get() != client);
}

std::string XmppSignalStrategy::GetLocalJid() const {
  return xmpp_client_ ? xmpp_client_->jid().Str() : std::string();
}

void XmppSignalStrategy::AddListener(Listener* listener) {
  // A listener added twice would hear each event twice, so this is fatal.
  CHECK(!HasListener(listener));
  listeners_.push_back(listener);
}

void XmppSignalStrategy::RemoveListener(Listener* listener) {
  // Removing a listener that is not registered does nothing.
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

bool XmppSignalStrategy::HasListener(Listener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool XmppSignalStrategy::SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) {
  if (!xmpp_client_) {
    LOG(INFO) << "Dropping signalling message because XMPP connection has been terminated.";
    return false;
  }
  xmpp::XmppReturnStatus result = xmpp_client_->SendStanza(std::move(stanza));
  // A pending send counts as accepted. False means that there was no client or that the client
  // reported an error.
  return result == xmpp::XMPP_RETURN_OK || result == xmpp::XMPP_RETURN_PENDING;
}

std::string XmppSignalStrategy::GetNextId() {
  return xmpp_client_ ? xmpp_client_->NextId() : std::string();
}

bool XmppSignalStrategy::HandleStanza(const xmpp::XmlElement* stanza) {
  // A copy: listeners may add or remove listeners while they are called.
  std::vector<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    // An earlier listener may have removed this one, and it may be destroyed by now, so its
    // pointer is compared before it is used. Listeners added during the loop wait for the next
    // stanza.
    if (!HasListener(listener)) continue;
    if (listener->OnSignalStrategyIncomingStanza(stanza)) return true;
  }
  // Tells the engine that nobody took the stanza, so it can answer a request itself.
  return false;
}

// Other engine states are steps of the login and leave the state as it is.
void XmppSignalStrategy::OnConnectionStateChanged(xmpp::XmppEngine::State state) {
  if (state == xmpp::XmppEngine::STATE_OPEN) {
    SetState(CONNECTED);
  } else if (state == xmpp::XmppEngine::STATE_CLOSED) {
    int subcode = 0;
    // Read before the client is moved away below.
    int error = xmpp_client_ ? xmpp_client_->GetError(&subcode) : 0;
    LOG(INFO) << "XMPP connection was closed: error=" << error << ", subcode=" << subcode;
    // SetState has not run yet, so state_ still tells whether the login had completed.
    close_reason_ = ClassifyClose(error, subcode, state_ == CONNECTED);
    // A server that failed or went away: the next attempt goes to the next one, so a
    // service of several servers outlives the loss of one.
    if (error != 0 && !settings_.other_servers.empty()) ++next_server_;
    // This runs inside a call of the client, so the client must outlive it. Emptying xmpp_client_
    // before the notification also keeps a listener's Connect from trying to close the same client
    // again.
    if (xmpp_client_) {
      closed_clients_.push_back(std::move(xmpp_client_));
      base::MessageLoop::current()->PostTask(
          "duvazedi::XmppSignalStrategy::OnConnectionStateChanged",
          base::Bind(&XmppSignalStrategy::DeleteClosedClients, weak_factory_.GetWeakPtr()));
    }
    // Comes last because listeners may call Connect from here; when it returns, a new client may
    // be in place and state_ may be CONNECTING.
    SetState(DISCONNECTED);
  }
}

// Deletes whatever has gathered, so when several closes each posted a task, the later ones find
// the list empty.
void XmppSignalStrategy::DeleteClosedClients() { closed_clients_.clear(); }

void XmppSignalStrategy::SetState(State new_state) {
  if (new_state == state_) return;
  VLOG(1) << "Signal strategy state " << state_ << " -> " << new_state;
  // Set before the notifications, so a listener that asks GetState or calls back in sees the new
  // state.
  state_ = new_state;
  std::vector<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    if (HasListener(listener)) listener->OnSignalStrategyStateChange(new_state);
  }
}

}  // namespace duvazedi
