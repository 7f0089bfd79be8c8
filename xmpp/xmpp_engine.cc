/*
 * Runs a client's XMPP login and stanza traffic without touching a socket: bytes come in through
 * HandleInput and leave through the output object, which also hears of state changes. Connect
 * opens a stream, and the server's features then steer the login through optional TLS, SASL and
 * resource binding, with a new stream and parser after TLS and after SASL. Once open, stanzas pass
 * through handler levels, and requests that nobody takes get an automatic reply. Input that
 * arrives while the parser is running is queued, because handlers can cause more input from inside
 * a parser callback. Closing from any of these steps ends in CloseInternal, which keeps the first
 * error.
 */
#include "xmpp/xmpp_engine.h"

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "base/rand_util.h"
#include "xmpp/constants.h"
#include "xmpp/xmpp_stream.h"

namespace xmpp {

namespace {

// The position of an entry decides the code that StreamErrorCode returns, so inserting or
// reordering entries changes the codes of those after it. "bad-format" is 1 and "not-authorized"
// is 12.
const char* const kStreamErrorConditions[] = {
    "bad-format",
    "bad-namespace-prefix",
    "conflict",
    "connection-timeout",
    "host-gone",
    "host-unknown",
    "improper-addressing",
    "internal-server-error",
    "invalid-from",
    "invalid-namespace",
    "invalid-xml",
    "not-authorized",
    "not-well-formed",
    "policy-violation",
    "remote-connection-failed",
    "reset",
    "resource-constraint",
    "restricted-xml",
    "see-other-host",
    "system-shutdown",
    "undefined-condition",
    "unsupported-encoding",
    "unsupported-feature",
    "unsupported-stanza-type",
    "unsupported-version",
};

// Numbered on its own in the same way: "not-authorized" is 10 here and 12 in the table above, so a
// code means something only together with the error it came with.
const char* const kSaslFailureConditions[] = {
    "aborted",
    "account-disabled",
    "credentials-expired",
    "encryption-required",
    "incorrect-encoding",
    "invalid-authzid",
    "invalid-mechanism",
    "malformed-request",
    "mechanism-too-weak",
    "not-authorized",
    "temporary-auth-failure",
};

template <size_t N>
int IndexOf(const char* const (&table)[N], const std::string& name) {
  // Codes start at one, which leaves zero for a condition that the table does not hold.
  for (size_t i = 0; i < N; ++i) {
    if (name == table[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

int XmppEngine::StreamErrorCode(const std::string& condition) {
  return IndexOf(kStreamErrorConditions, condition);
}

int XmppEngine::SaslFailureCode(const std::string& condition) {
  return IndexOf(kSaslFailureConditions, condition);
}

XmppEngine::XmppEngine()
    : parse_handler_(std::make_unique<XmppStreamParseHandler>(
          static_cast<XmppStreamParseHandler::Delegate*>(this))) {
  // Eight hex digits and the terminator take 9 of the 16 bytes. The random prefix makes it
  // unlikely that ids from two connections coincide.
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "%08x",
                static_cast<unsigned>(base::RandUint64() & 0xffffffffu));
  id_prefix_ = prefix;
}

XmppEngine::~XmppEngine() = default;

XmppReturnStatus XmppEngine::Connect() {
  // The output must be set first, since state changes and writes go straight to it. The engine
  // connects once: no path leads back to STATE_NONE.
  if (state_ != STATE_NONE || !output_) return XMPP_RETURN_BADSTATE;
  SetState(STATE_START);
  // Tested after the start state was announced, so the output sees start and then closed. No
  // header has been sent, so Fail writes nothing.
  if (user_.domain().empty() || user_.node().empty()) {
    Fail(ERROR_MISSING_USERNAME, 0);
    return XMPP_RETURN_BADARGUMENT;
  }
  SetState(STATE_OPENING);
  OpenStream();
  return XMPP_RETURN_OK;
}

std::unique_ptr<XmlParser> XmppEngine::CreateParser() {
  XmlParser::Options options;
  options.stanza_depth = 1;
  options.max_stanza_bytes = max_stanza_bytes_;
  options.max_depth = max_stanza_depth_;
  // The parse handler outlives its parsers, so it is reset to treat the next root element as a new
  // stream start.
  parse_handler_->Reset();
  return std::make_unique<XmlParser>(parse_handler_.get(), options);
}

void XmppEngine::OpenStream() {
  // The output may have closed the engine while it was being told of the previous state.
  if (state_ == STATE_CLOSED) return;
  // Each stream (first, after TLS, after SASL) is a new XML document.
  if (in_parse_) {
    ResetParserAfterEvent();
  } else {
    parser_ = CreateParser();
  }
  // Set before the header is written: a failed write closes the engine and puts the login back to
  // idle, which a later assignment would overwrite.
  login_ = LOGIN_WAIT_STREAM;
  std::string header =
      "<?xml version=\"1.0\"?><stream:stream to=\"" + EscapeAttributeValue(user_.domain()) + "\"";
  if (!language_.empty()) header += " xml:lang=\"" + EscapeAttributeValue(language_) + "\"";
  header += " version=\"1.0\" xmlns:stream=\"";
  header += kNsStream;
  header += "\" xmlns=\"";
  header += kNsClient;
  header += "\">";
  header_sent_ = true;
  Write(header);
}

void XmppEngine::ResetParserAfterEvent() {
  // The running parser stops after the current element, and HandleInput builds the new one when
  // Parse returns. What is left of the buffer being parsed belongs to the old stream and is not
  // carried over.
  if (in_parse_) {
    if (parser_) parser_->StopAfterCurrentEvent();
    stream_reset_pending_ = true;
  } else {
    parser_ = CreateParser();
  }
}

void XmppEngine::HandleInput(const char* bytes, size_t length) {
  // Input before the stream is opened or after the close is dropped.
  if (state_ != STATE_OPENING && state_ != STATE_OPEN) return;
  if (in_parse_) {
    // Delivered from inside one of our own writes; parsed once the current input is.
    pending_input_.append(bytes, length);
    return;
  }
  in_parse_ = true;
  const char* data = bytes;
  size_t size = length;
  std::string input;
  while (true) {
    if (parser_) parser_->Parse(data, size, false);
    // Handled before any queued input, so that those bytes go to the parser of the new stream.
    if (stream_reset_pending_) {
      stream_reset_pending_ = false;
      parser_ = CreateParser();
    }
    if (pending_input_.empty() || state_ == STATE_CLOSED) break;
    // The swap moves the queued bytes into |input|, which stays untouched while |data| points into
    // it. Nested calls append to |pending_input_|, which could reallocate, so it cannot be parsed
    // in place. The clear removes the bytes of the previous round.
    input.swap(pending_input_);
    pending_input_.clear();
    data = input.data();
    size = input.size();
  }
  // Bytes still queued when the engine closed are thrown away.
  pending_input_.clear();
  in_parse_ = false;
}

void XmppEngine::OnStreamStart(const QName& name, const XmlParseHandler::Attributes& attributes) {
  if (name != QName(kNsStream, "stream")) {
    Fail(ERROR_XML, 0, "invalid-namespace");
    return;
  }
  std::string version;
  for (const auto& [attr, value] : attributes) {
    if (attr == QName("", "version")) version = value;
  }
  // XMPP 1.0 or a later minor version of it.
  if (version.size() < 3 || version.compare(0, 2, "1.") != 0) {
    Fail(ERROR_VERSION, 0, "unsupported-version");
    return;
  }
  // Moves on only when a stream start was awaited, so a failure or close is not undone.
  if (login_ == LOGIN_WAIT_STREAM) login_ = LOGIN_WAIT_FEATURES;
}

void XmppEngine::OnStreamEnd() {
  if (state_ == STATE_CLOSED) return;
  CloseInternal(ERROR_DOCUMENT_CLOSED, 0, "</stream:stream>", true);
}

void XmppEngine::OnParseError(int code) {
  LOG(WARNING) << "XMPP stream from the server is not acceptable: "
               << (parser_ ? parser_->error_message() : std::string());
  Fail(ERROR_XML, code, StreamErrorForParseError(code));
}

void XmppEngine::OnStanzaSkipped(const XmlElement* start, int reason) {
  if (state_ == STATE_CLOSED) return;
  std::string why = reason == XmlParser::ERROR_TOO_DEEP
                        ? "elements nested deeper than " + std::to_string(max_stanza_depth_)
                        : "larger than " + std::to_string(max_stanza_bytes_) + " bytes";
  if (state_ != STATE_OPEN) {
    // Until the login is done, everything on the stream comes from the server itself.
    LOG(WARNING) << "XMPP stream from the server is not acceptable: stanza " << why;
    Fail(ERROR_XML, reason, StreamErrorForParseError(reason));
    return;
  }
  // A peer sent it, and the server passed it on: it costs the peer this stanza, not us
  // the stream.
  ++skipped_stanzas_;
  std::string from = start ? start->Attr(kQnFrom) : std::string();
  LOG(WARNING) << "Dropped a stanza from " << (from.empty() ? "the server" : PrintableForLog(from))
               << ": " << why;
  // Just requests are answered, as no reply is due for a result or an error. The start element can
  // be null, and then there is no sender to address.
  if (start && start->Name() == kQnIq) {
    const std::string& type = start->Attr(kQnType);
    if (type == kTypeGet || type == kTypeSet) {
      SendInternal(*MakeIqErrorReply(*start, "modify", "policy-violation"));
    }
  }
}

void XmppEngine::OnStanza(std::unique_ptr<XmlElement> stanza) {
  if (state_ == STATE_CLOSED) return;
  // Tested before the state, since a stream error may come during the login or after it.
  if (stanza->Name() == QName(kNsStream, "error")) {
    std::string condition = StreamErrorCondition(*stanza);
    LOG(INFO) << "XMPP server sent stream error: " << condition;
    int code = StreamErrorCode(condition);
    // Kept for later inspection, so the condition has to be read out before the element is moved.
    stream_error_ = std::move(stanza);
    CloseInternal(ERROR_STREAM, code, "</stream:stream>", true);
    return;
  }
  if (state_ == STATE_OPEN) {
    DispatchStanza(*stanza);
  } else {
    HandleLoginStanza(*stanza);
  }
}

void XmppEngine::HandleLoginStanza(const XmlElement& stanza) {
  const QName& name = stanza.Name();
  // Each login step accepts just the elements it waits for and ignores others.
  switch (login_) {
    case LOGIN_WAIT_FEATURES:
      if (name == QName(kNsStream, "features")) HandleFeatures(stanza);
      return;
    case LOGIN_WAIT_PROCEED:
      if (name == QName(kNsTls, "proceed")) {
        // Set before StartTls, because TlsConnected does nothing in any other step and the output
        // might report success from inside that call.
        login_ = LOGIN_WAIT_TLS;
        // Nothing more may arrive on the plain stream.
        ResetParserAfterEvent();
        int error = 0;
        if (!output_->StartTls(user_.domain(), &error)) Fail(ERROR_TLS, error);
      } else if (name == QName(kNsTls, "failure")) {
        Fail(ERROR_TLS, 0);
      }
      return;
    case LOGIN_WAIT_SASL:
      if (name.Namespace() != kNsSasl) return;
      if (name.LocalPart() == "challenge") {
        // The mechanism exists here because StartSasl enters this step only after creating one. A
        // null response means that nothing is sent.
        std::unique_ptr<XmlElement> response = sasl_mechanism_->HandleSaslChallenge(stanza);
        if (response) SendInternal(*response);
      } else if (name.LocalPart() == "success") {
        sasl_mechanism_->HandleSaslSuccess(stanza);
        sasl_mechanism_.reset();
        // Set before the new stream is opened, so that its features lead to binding and not to a
        // second SASL round.
        authenticated_ = true;
        OpenStream();
      } else if (name.LocalPart() == "failure") {
        sasl_mechanism_->HandleSaslFailure(stanza);
        const XmlElement* condition = stanza.FirstElement();
        // A failure without a child element gives 0, the same as an unknown condition.
        int code = condition ? SaslFailureCode(condition->Name().LocalPart()) : 0;
        Fail(ERROR_UNAUTHORIZED, code);
      }
      return;
    case LOGIN_WAIT_BIND:
    case LOGIN_WAIT_SESSION: {
      const std::string& expected = login_ == LOGIN_WAIT_BIND ? bind_id_ : session_id_;
      // Other IQs may arrive meanwhile; just the reply carrying our own id moves the login on.
      if (name != kQnIq || stanza.Attr(kQnId) != expected) return;
      const std::string& type = stanza.Attr(kQnType);
      if (type != kTypeResult) {
        Fail(ERROR_BIND, 0);
        return;
      }
      if (login_ == LOGIN_WAIT_BIND) {
        const XmlElement* bind = stanza.FirstNamed(QName(kNsBind, "bind"));
        Jid jid(bind ? bind->TextNamed(QName(kNsBind, "jid")) : std::string());
        // The server may bind another name than the one asked for, but it must be a
        // full address.
        if (!jid.IsFull()) {
          Fail(ERROR_BIND, 0);
          return;
        }
        bound_jid_ = jid;
        // The extra round trip is made only when the server asked for a session. Otherwise binding
        // is the last step and the code below opens the engine.
        if (session_offered_) {
          session_id_ = NextId();
          XmlElement iq(kQnIq);
          iq.SetAttr(kQnType, kTypeSet);
          iq.SetAttr(kQnId, session_id_);
          iq.AddElement(new XmlElement(QName(kNsSession, "session"), true));
          login_ = LOGIN_WAIT_SESSION;
          SendInternal(iq);
          return;
        }
      }
      login_ = LOGIN_DONE;
      SetState(STATE_OPEN);
      return;
    }
    default:
      return;
  }
}

void XmppEngine::HandleFeatures(const XmlElement& features) {
  // Reached once per stream: the first pass normally starts TLS, the next SASL and the last
  // binding, with |encrypted_| and |authenticated_| telling them apart.
  if (!encrypted_ && tls_ != TLS_DISABLED) {
    if (features.FirstNamed(QName(kNsTls, "starttls"))) {
      login_ = LOGIN_WAIT_PROCEED;
      SendInternal(XmlElement(QName(kNsTls, "starttls"), true));
      return;
    }
    // Without a TLS offer a required setting ends the login here, before any credentials are sent;
    // other settings go on over the plain stream.
    if (tls_ == TLS_REQUIRED) {
      Fail(ERROR_TLS, 0);
      return;
    }
  }
  if (!authenticated_) {
    const XmlElement* mechanisms = features.FirstNamed(QName(kNsSasl, "mechanisms"));
    if (!mechanisms) {
      Fail(ERROR_AUTH, 0);
      return;
    }
    StartSasl(*mechanisms);
    return;
  }
  if (!features.FirstNamed(QName(kNsBind, "bind"))) {
    Fail(ERROR_BIND, 0);
    return;
  }
  const XmlElement* session = features.FirstNamed(QName(kNsSession, "session"));
  // A session marked optional counts as not offered, which saves a request.
  session_offered_ = session && !session->FirstNamed(QName(kNsSession, "optional"));
  SendBind();
}

void XmppEngine::StartSasl(const XmlElement& mechanisms) {
  std::vector<std::string> offered;
  const QName mechanism_name(kNsSasl, "mechanism");
  for (const XmlElement* m = mechanisms.FirstNamed(mechanism_name); m;
       m = m->NextNamed(mechanism_name)) {
    offered.push_back(m->BodyText());
  }
  // Without a SASL handler the choice is empty and fails the test below, so |sasl_handler_| is not
  // null where the mechanism is created.
  std::string choice =
      sasl_handler_ ? sasl_handler_->ChooseBestSaslMechanism(offered, encrypted_) : "";
  bool was_offered = false;
  // The choice must be one of the names the server listed. An empty choice never matches, even if
  // the server sent an empty name.
  for (const auto& m : offered) was_offered |= !choice.empty() && m == choice;
  if (!was_offered) {
    LOG(INFO) << "No acceptable SASL mechanism offered by the XMPP server";
    Fail(ERROR_AUTH, 0);
    return;
  }
  sasl_mechanism_ = sasl_handler_->CreateSaslMechanism(choice);
  std::unique_ptr<XmlElement> auth = sasl_mechanism_ ? sasl_mechanism_->StartSaslAuth() : nullptr;
  // Covers both a mechanism that could not be created and one that has nothing to start with.
  if (!auth) {
    Fail(ERROR_AUTH, 0);
    return;
  }
  // Set before sending, so that a failed write, which resets the login to idle, is not
  // overwritten.
  login_ = LOGIN_WAIT_SASL;
  SendInternal(*auth);
}

void XmppEngine::SendBind() {
  bind_id_ = NextId();
  XmlElement iq(kQnIq);
  iq.SetAttr(kQnType, kTypeSet);
  iq.SetAttr(kQnId, bind_id_);
  auto* bind = new XmlElement(QName(kNsBind, "bind"), true);
  // Leaving the resource out lets the server pick one.
  if (!requested_resource_.empty()) {
    auto* resource = new XmlElement(QName(kNsBind, "resource"));
    resource->SetBodyText(requested_resource_);
    bind->AddElement(resource);
  }
  iq.AddElement(bind);
  login_ = LOGIN_WAIT_BIND;
  SendInternal(iq);
}

void XmppEngine::DispatchStanza(const XmlElement& stanza) {
  bool handled = false;
  // Levels run in ascending order and the loop ends at the first one that handles the stanza.
  for (int level = HL_PEEK; level < HL_COUNT && !handled; ++level) {
    // A copy, since handlers may register or unregister handlers while called.
    std::vector<XmppStanzaHandler*> handlers = handlers_[level];
    for (XmppStanzaHandler* handler : handlers) {
      const auto& live = handlers_[level];
      // A handler removed earlier in this round may no longer exist, so it is skipped; one added
      // to this level waits for the next stanza.
      if (std::find(live.begin(), live.end(), handler) == live.end()) continue;
      bool result = handler->HandleStanza(&stanza);
      // A handler may have disconnected, and then no further handler or automatic reply may run.
      if (state_ != STATE_OPEN) return;
      // Peek handlers just watch: their result is ignored, so they cannot keep a stanza from later
      // levels or from the fallback reply.
      if (level != HL_PEEK && result) {
        handled = true;
        break;
      }
    }
  }
  if (handled || stanza.Name() != kQnIq) return;
  const std::string& type = stanza.Attr(kQnType);
  if (type != kTypeGet && type != kTypeSet) return;
  // A ping (XEP-0199) asks whether this connection is there: it is.
  if (type == kTypeGet && stanza.FirstNamed(QName(kNsPing, "ping"))) {
    XmlElement pong(kQnIq);
    pong.SetAttr(kQnType, kTypeResult);
    pong.SetAttr(kQnId, stanza.Attr(kQnId));
    if (stanza.HasAttr(kQnFrom)) pong.SetAttr(kQnTo, stanza.Attr(kQnFrom));
    SendInternal(pong);
    return;
  }
  // Nobody serves this request: tell the sender instead of leaving it waiting.
  SendInternal(*MakeIqErrorReply(stanza, "cancel", "service-unavailable"));
}

void XmppEngine::TlsConnected() {
  // Ignores a report that does not follow a "proceed", so the engine cannot be marked encrypted
  // out of turn.
  if (state_ != STATE_OPENING || login_ != LOGIN_WAIT_TLS) return;
  encrypted_ = true;
  OpenStream();
}

void XmppEngine::ConnectionClosed(Error error, int subcode) {
  if (state_ == STATE_CLOSED || state_ == STATE_NONE) return;
  // ERROR_NONE is what Disconnect records, so a connection that ends by itself without an error
  // gets its own value.
  if (error == ERROR_NONE) error = ERROR_CONNECTION_CLOSED;
  // The connection is already gone: there is no trailer to write and nothing to close.
  CloseInternal(error, subcode, std::string(), false);
}

XmppReturnStatus XmppEngine::Disconnect() {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  if (state_ == STATE_NONE) {
    // Set directly and without telling the output, which may not have been set yet. Connect then
    // returns BADSTATE.
    state_ = STATE_CLOSED;
    return XMPP_RETURN_OK;
  }
  CloseInternal(ERROR_NONE, 0, "</stream:stream>", true);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngine::SendStanza(const XmlElement& stanza) {
  if (state_ != STATE_OPEN) return XMPP_RETURN_BADSTATE;
  SendInternal(stanza);
  // A failed write closes the engine inside Write, so the state is looked at again before
  // reporting success.
  return state_ == STATE_OPEN ? XMPP_RETURN_OK : XMPP_RETURN_BADSTATE;
}

void XmppEngine::SendInternal(const XmlElement& element) {
  std::string text;
  element.WriteTo(&text, kNsClient);
  Write(text);
}

bool XmppEngine::Write(const std::string& bytes) {
  int error = 0;
  if (output_->WriteOutput(bytes, &error)) return true;
  // A failed write may already have led to a close from inside the output. The trailer is empty
  // because the output has just refused bytes.
  if (state_ != STATE_CLOSED) CloseInternal(ERROR_SOCKET, error, std::string(), true);
  return false;
}

XmppReturnStatus XmppEngine::AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) {
  if (!handler || level < HL_PEEK || level >= HL_COUNT) return XMPP_RETURN_BADARGUMENT;
  handlers_[level].push_back(handler);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngine::RemoveStanzaHandler(XmppStanzaHandler* handler) {
  bool found = false;
  for (auto& list : handlers_) {
    for (auto it = list.begin(); it != list.end();) {
      // Searches each level, and the same handler may be listed more than once. Erasing returns
      // the next position, so the iterator advances only when nothing was removed.
      if (*it == handler) {
        it = list.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
  }
  return found ? XMPP_RETURN_OK : XMPP_RETURN_BADARGUMENT;
}

std::string XmppEngine::NextId() { return id_prefix_ + "_" + std::to_string(++next_id_); }

XmppEngine::Error XmppEngine::GetError(int* subcode) const {
  if (subcode) *subcode = subcode_;
  return error_;
}

void XmppEngine::Fail(Error error, int subcode, const char* stream_error) {
  if (state_ == STATE_CLOSED) return;
  std::string trailer;
  // A null condition leaves just the closing tag. With "invalid-namespace" the server first gets a
  // stream error naming that condition.
  if (stream_error) {
    trailer = std::string("<stream:error><") + stream_error + " xmlns=\"" + kNsStreams +
              "\"/></stream:error>";
  }
  trailer += "</stream:stream>";
  CloseInternal(error, subcode, trailer, true);
}

void XmppEngine::CloseInternal(Error error, int subcode, const std::string& trailer,
                               bool close_connection) {
  if (state_ == STATE_CLOSED) return;
  error_ = error;
  subcode_ = subcode;
  // Closed first, so that a close the byte stream reports from inside the calls below
  // finds nothing left to do.
  state_ = STATE_CLOSED;
  login_ = LOGIN_IDLE;
  sasl_mechanism_.reset();
  // The parser may be the caller, so it is told to stop after the current event and is not
  // destroyed.
  if (parser_ && in_parse_) parser_->StopAfterCurrentEvent();
  if (header_sent_ && !trailer.empty()) {
    int ignored = 0;
    // Written straight to the output and not through Write; a failure no longer matters, as the
    // engine is closing anyway.
    output_->WriteOutput(trailer, &ignored);
  }
  if (close_connection) output_->CloseConnection();
  // Told last, when the error, the sub-code and the state are all in place for the output to read.
  output_->OnEngineStateChange(STATE_CLOSED);
}

void XmppEngine::SetState(State state) {
  // A repeated state is not reported again.
  if (state == state_) return;
  state_ = state;
  output_->OnEngineStateChange(state);
}

}  // namespace xmpp
