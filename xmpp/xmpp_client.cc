/*
 * Takes one connection from pre-authentication through the stream connect to an engine that runs
 * the login, then to CLOSED. Connect must come before Start, and the steps after that run from
 * callbacks that first check state_. Stream events go to the engine, and the engine's output and
 * state changes come back through the Output methods. engine_started_ divides the lifetime: before
 * it is set, Fail records the error and closes here; afterwards the engine owns the error and
 * reports the close.
 */
#include "xmpp/xmpp_client.h"

#include "base/logging.h"
#include "base/message_loop.h"

namespace xmpp {

namespace {

// Read in pieces of this size until the stream has nothing more.
constexpr size_t kReadChunk = 4096;

}  // namespace

XmppClient::XmppClient() = default;

XmppClient::~XmppClient() {
  // The stream must not call back into a half-destroyed client.
  if (stream_) stream_->SetDelegate(nullptr);
}

XmppReturnStatus XmppClient::Connect(const XmppClientSettings& settings,
                                     const std::string& language,
                                     std::unique_ptr<AsyncStream> stream,
                                     std::unique_ptr<PreXmppAuth> pre_auth) {
  // state_ stays NONE until Start, so stream_ is what marks an earlier Connect. The arguments are
  // taken by value, so a refused call destroys the stream and authenticator passed to it.
  if (state_ != XmppEngine::STATE_NONE || stream_) return XMPP_RETURN_BADSTATE;
  if (!stream || !pre_auth) return XMPP_RETURN_BADARGUMENT;
  settings_ = settings;
  stream_ = std::move(stream);
  pre_auth_ = std::move(pre_auth);
  stream_->SetDelegate(this);
  engine_.SetOutput(this);
  engine_.SetUser(Jid(settings.user, settings.host, std::string()));
  engine_.SetRequestedResource(settings.resource);
  engine_.SetTls(settings.use_tls);
  engine_.SetLanguage(language);
  // The engine gets a raw pointer. pre_auth_ is declared before engine_ and so is destroyed after
  // it.
  engine_.SetSaslHandler(pre_auth_.get());
  return XMPP_RETURN_OK;
}

void XmppClient::Start() {
  if (state_ != XmppEngine::STATE_NONE || !stream_) return;
  SetState(XmppEngine::STATE_START);
  // Zero or a negative value means no limit. The timer spans pre-authentication, connecting and
  // login, and SetState stops it on OPEN or CLOSED.
  if (settings_.login_timeout_ms > 0) {
    login_timer_.Start(base::TimeDelta::FromMilliseconds(settings_.login_timeout_ms),
                       base::Bind(&XmppClient::OnLoginTimeout, weak_factory_.GetWeakPtr()));
  }
  base::MessageLoop::current()->PostTask(
      "duvazedi::XmppClient::Start", base::Bind(&XmppClient::DoStart, weak_factory_.GetWeakPtr()));
}

void XmppClient::OnLoginTimeout() {
  // A server that accepts the connection and never finishes the login would otherwise
  // leave the client connecting for ever.
  if (state_ == XmppEngine::STATE_OPEN || state_ == XmppEngine::STATE_CLOSED) return;
  LOG(WARNING) << "XMPP login timed out after " << settings_.login_timeout_ms << " ms";
  Fail(XmppEngine::ERROR_NETWORK_TIMEOUT, 0);
}

void XmppClient::DoStart() {
  // The owner may have disconnected between Start and this turn of the loop.
  if (state_ != XmppEngine::STATE_START) return;
  if (settings_.user.empty() || settings_.host.empty() ||
      !Jid(settings_.user, settings_.host, std::string()).IsValid()) {
    Fail(XmppEngine::ERROR_MISSING_USERNAME, 0);
    return;
  }
  // Set before the call below, so an authenticator that answers at once finds its callback.
  pre_auth_->set_auth_done_callback(
      base::Bind(&XmppClient::OnAuthDone, weak_factory_.GetWeakPtr()));
  pre_auth_->StartPreXmppAuth(Jid(settings_.user, settings_.host, std::string()), settings_.server,
                              settings_.password, std::string(), settings_.auth_cookie);
}

void XmppClient::OnAuthDone() {
  if (state_ != XmppEngine::STATE_START) return;
  if (pre_auth_->HadError() || !pre_auth_->IsAuthorized()) {
    Fail(pre_auth_->HadError() ? XmppEngine::ERROR_AUTH : XmppEngine::ERROR_UNAUTHORIZED,
         pre_auth_->GetError());
    return;
  }
  // Must precede the stream's Connect, because OnStreamConnected ignores the event in any state
  // but OPENING.
  SetState(XmppEngine::STATE_OPENING);
  if (!stream_->Connect(settings_.server)) {
    Fail(XmppEngine::ERROR_SOCKET, stream_->GetError());
  }
}

XmppReturnStatus XmppClient::Disconnect() {
  if (state_ == XmppEngine::STATE_NONE || state_ == XmppEngine::STATE_CLOSED) {
    return XMPP_RETURN_BADSTATE;
  }
  if (engine_started_) {
    engine_.Disconnect();  // reports CLOSED through OnEngineStateChange
  } else {
    // Closes without an error, as the owner asked for it.
    Fail(XmppEngine::ERROR_NONE, 0);
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppClient::SendStanza(std::unique_ptr<XmlElement> stanza) {
  if (!stanza) return XMPP_RETURN_BADARGUMENT;
  if (state_ != XmppEngine::STATE_OPEN) return XMPP_RETURN_BADSTATE;
  return engine_.SendStanza(*stanza);
}

XmppEngine::Error XmppClient::GetError(int* subcode) const {
  // The engine's error counts once it runs; error_ and subcode_ hold failures from before that.
  if (engine_started_) return engine_.GetError(subcode);
  if (subcode) *subcode = subcode_;
  return error_;
}

// Needs stream_ to be set, which holds for every state after NONE. With the engine running, state_
// is not changed here but when the engine reports CLOSED through OnEngineStateChange.
void XmppClient::Fail(XmppEngine::Error error, int subcode) {
  if (state_ == XmppEngine::STATE_CLOSED) return;
  if (engine_started_) {
    engine_.ConnectionClosed(error, subcode);
    return;
  }
  // Stored before SetState so that a state callback calling GetError sees them.
  error_ = error;
  subcode_ = subcode;
  if (stream_->state() != AsyncStream::STATE_CLOSED &&
      stream_->state() != AsyncStream::STATE_CLOSING) {
    stream_->Close();
  }
  SetState(XmppEngine::STATE_CLOSED);
}

void XmppClient::SetState(XmppEngine::State state) {
  if (state == state_) return;
  state_ = state;
  if (state == XmppEngine::STATE_OPEN || state == XmppEngine::STATE_CLOSED) login_timer_.Stop();
  // Drops calls still bound to the client through earlier weak pointers, such as a pending DoStart
  // or OnAuthDone.
  if (state == XmppEngine::STATE_CLOSED) weak_factory_.InvalidateWeakPtrs();
  if (!state_callback_.is_null()) {
    // Running a copy keeps the callback alive even if the member is replaced during the call. On
    // CLOSED the member is cleared first, which releases what it holds and rules out another
    // report.
    StateCallback callback = state_callback_;
    if (state == XmppEngine::STATE_CLOSED) state_callback_.Reset();
    callback.Run(state);
  }
}

void XmppClient::OnStreamConnected() {
  if (state_ != XmppEngine::STATE_OPENING || engine_started_) return;
  // Set before the engine's Connect, so a failure raised inside it already goes to the engine.
  engine_started_ = true;
  engine_.Connect();
}

void XmppClient::OnStreamTlsConnected() {
  if (engine_started_) engine_.TlsConnected();
}

void XmppClient::OnStreamRead() {
  if (!engine_started_) return;
  char buffer[kReadChunk];
  // state_ is tested on each pass because HandleInput may close the client. If Read fills the
  // buffer, 10000 waiting bytes arrive as 4096, 4096 and 1808, and a read of 0 ends the loop.
  while (state_ == XmppEngine::STATE_OPENING || state_ == XmppEngine::STATE_OPEN) {
    size_t read = 0;
    if (!stream_->Read(buffer, sizeof(buffer), &read)) {
      Fail(XmppEngine::ERROR_SOCKET, stream_->GetError());
      return;
    }
    if (read == 0) return;
    engine_.HandleInput(buffer, read);
  }
}

// Translates the stream's error for Fail: a plain close becomes ERROR_CONNECTION_CLOSED with
// subcode 0, an SSL error becomes ERROR_TLS, and others become ERROR_SOCKET with the stream's own
// code.
void XmppClient::OnStreamClosed() {
  if (state_ == XmppEngine::STATE_CLOSED) return;
  XmppEngine::Error error = XmppEngine::ERROR_CONNECTION_CLOSED;
  int subcode = 0;
  switch (stream_->error()) {
    case AsyncStream::ERROR_NONE:
      break;
    case AsyncStream::ERROR_SSL:
      error = XmppEngine::ERROR_TLS;
      subcode = AsyncStream::ERROR_SSL;
      break;
    default:
      error = XmppEngine::ERROR_SOCKET;
      subcode = stream_->GetError();
      break;
  }
  Fail(error, subcode);
}

bool XmppClient::WriteOutput(const std::string& bytes, int* errno_value) {
  if (stream_->Write(bytes.data(), bytes.size())) return true;
  AsyncStream::State state = stream_->state();
  // While (TLS) connecting the stream queues the bytes and answers false.
  if (state == AsyncStream::STATE_CONNECTING || state == AsyncStream::STATE_TLS_CONNECTING) {
    return true;
  }
  *errno_value = stream_->GetError();
  return false;
}

// True means only that the handshake could be started; its completion arrives through
// OnStreamTlsConnected.
bool XmppClient::StartTls(const std::string& domain, int* error) {
  if (stream_->StartTls(domain)) return true;
  *error = stream_->error();
  return false;
}

void XmppClient::CloseConnection() {
  AsyncStream::State state = stream_->state();
  if (state != AsyncStream::STATE_CLOSED && state != AsyncStream::STATE_CLOSING) {
    stream_->Close();
  }
}

// Passes on OPEN and CLOSED alone, so the client stays OPENING through the engine's other states.
void XmppClient::OnEngineStateChange(XmppEngine::State state) {
  if (state == XmppEngine::STATE_OPEN || state == XmppEngine::STATE_CLOSED) {
    if (state == XmppEngine::STATE_CLOSED) {
      int subcode = 0;
      XmppEngine::Error error = engine_.GetError(&subcode);
      if (error != XmppEngine::ERROR_NONE) {
        VLOG(1) << "XMPP login or stream ended: error " << error << ", subcode " << subcode;
      }
    }
    SetState(state);
  }
}

}  // namespace xmpp
