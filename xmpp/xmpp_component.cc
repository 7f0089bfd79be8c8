/*
 * Drives a component's connection as a state machine fed by two sets of callbacks, one from the
 * byte stream and one from the parser. Connect wires both up; when the bytes are connected the
 * stream header goes out, the server's stream id is turned into a handshake digest, and the
 * server's handshake element opens the connection. From then on incoming stanzas go through
 * Dispatch to the handlers and SendStanza accepts outgoing ones. Failures, the timeout and orderly
 * ends all pass through Close, which changes the state before it touches the stream, so callbacks
 * that re-enter find nothing to do.
 */
#include "xmpp/xmpp_component.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "base/rand_util.h"
#include "xmpp/constants.h"

namespace xmpp {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr char kStreamTrailer[] = "</stream:stream>";

const QName kQnHandshake(kNsComponent, "handshake");

// The handshake's digest: lower-case hex SHA-1 of the stream id and the secret.
std::string HandshakeDigest(const std::string& stream_id, const std::string& secret) {
  // Both ends must hash the same bytes, so the order counts and there is no separator: id "ab"
  // with secret "cd" hashes "abcd".
  std::string input = stream_id + secret;
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(input.data()), input.size());
  // GLib allocates the hex string for the caller, so it is copied before being released with
  // g_free.
  std::string digest(hex);
  g_free(hex);
  return digest;
}

}  // namespace

XmppComponent::XmppComponent() : parse_handler_(this) {
  // The mask keeps 32 bits, so the text is eight digits plus the terminator, 9 of the 16 bytes. A
  // value of 42 gives "0000002a", and NextId then returns "0000002a_1", "0000002a_2" and so on.
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "%08x",
                static_cast<unsigned>(base::RandUint64() & 0xffffffffu));
  id_prefix_ = prefix;
}

XmppComponent::~XmppComponent() {
  // Detached first, so that the stream, destroyed later with the members, cannot call back into a
  // half-destroyed component.
  if (stream_) stream_->SetDelegate(nullptr);
}

XmppReturnStatus XmppComponent::Connect(const Settings& settings,
                                        std::unique_ptr<AsyncStream> stream) {
  if (state_ != STATE_NONE) return XMPP_RETURN_BADSTATE;
  // Tested before anything is stored: a refused call leaves the state at STATE_NONE, so a later
  // call can still succeed, but the stream passed in is destroyed with the parameter.
  if (!stream || settings.domain.empty() || settings.secret.empty()) {
    return XMPP_RETURN_BADARGUMENT;
  }
  settings_ = settings;
  stream_ = std::move(stream);
  stream_->SetDelegate(this);
  XmlParser::Options options;
  // The stream element is the root, and its direct children are the units handed to OnStanza.
  options.stanza_depth = 1;
  options.max_stanza_bytes = settings_.max_stanza_bytes;
  options.max_depth = settings_.max_stanza_depth;
  parser_ = std::make_unique<XmlParser>(&parse_handler_, options);
  SetState(STATE_CONNECTING);
  // Started before the byte stream connects, so the limit covers the connection setup as well as
  // the XML exchange. The weak pointer keeps a late timeout from reaching a closed or destroyed
  // component.
  if (settings_.handshake_timeout_ms > 0) {
    handshake_timer_.Start(
        base::TimeDelta::FromMilliseconds(settings_.handshake_timeout_ms),
        base::Bind(&XmppComponent::OnHandshakeTimeout, weak_factory_.GetWeakPtr()));
  }
  // An immediate refusal still makes this call return OK; the failure is reported through the
  // state callback and GetError.
  if (!stream_->Connect(settings_.server)) {
    Close(ERROR_SOCKET, stream_->GetError(), std::string());
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppComponent::Disconnect() {
  if (state_ == STATE_NONE || state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  Close(ERROR_NONE, 0, kStreamTrailer);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppComponent::SendStanza(const XmlElement& stanza) {
  if (state_ != STATE_OPEN) return XMPP_RETURN_BADSTATE;
  std::string text;
  stanza.WriteTo(&text, kNsComponent);
  Write(text);
  // A failed write closes the component inside Write, so the state is looked at again to tell the
  // caller.
  return state_ == STATE_OPEN ? XMPP_RETURN_OK : XMPP_RETURN_BADSTATE;
}

void XmppComponent::AddStanzaHandler(XmppStanzaHandler* handler) {
  // Null is ignored. A handler added twice is stored twice and is called twice for a stanza it
  // does not take.
  if (handler) handlers_.push_back(handler);
}

void XmppComponent::RemoveStanzaHandler(XmppStanzaHandler* handler) {
  // Takes out each registration of the handler, including duplicates, and does nothing for an
  // unknown one.
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

std::string XmppComponent::NextId() { return id_prefix_ + "_" + std::to_string(++next_id_); }

XmppComponent::Error XmppComponent::GetError(int* subcode) const {
  if (subcode) *subcode = subcode_;
  return error_;
}

void XmppComponent::OnStreamConnected() {
  if (state_ != STATE_CONNECTING || header_sent_) return;
  // From here on Close may send a trailer; without a header, a closing tag would end a stream that
  // was never opened.
  header_sent_ = true;
  Write("<?xml version='1.0'?><stream:stream xmlns='" + std::string(kNsComponent) +
        "' xmlns:stream='" + kNsStream + "' to='" + EscapeAttributeValue(settings_.domain) + "'>");
}

void XmppComponent::OnStreamRead() {
  char buffer[kReadChunk];
  // Parsing can close the component through the callbacks below, so the state is tested again
  // before each read.
  while (state_ == STATE_CONNECTING || state_ == STATE_OPEN) {
    size_t read = 0;
    if (!stream_->Read(buffer, sizeof(buffer), &read)) {
      Close(ERROR_SOCKET, stream_->GetError(), std::string());
      return;
    }
    // A successful read of zero bytes means nothing more is waiting; the next notification resumes
    // the loop.
    if (read == 0) return;
    parser_->Parse(buffer, read, false);
  }
}

void XmppComponent::OnStreamClosed() {
  // Close sets the state before closing the stream, so the notification caused by our own close
  // ends here and keeps the recorded error.
  if (state_ == STATE_CLOSED) return;
  if (stream_->error() == AsyncStream::ERROR_NONE) {
    Close(ERROR_CONNECTION_CLOSED, 0, std::string());
  } else {
    Close(ERROR_SOCKET, stream_->GetError(), std::string());
  }
}

void XmppComponent::OnStreamStart(const QName& name,
                                  const XmlParseHandler::Attributes& attributes) {
  if (state_ != STATE_CONNECTING) return;
  if (name != QName(kNsStream, "stream")) {
    Close(ERROR_XML, 0,
          std::string("<stream:error><invalid-namespace xmlns='") + kNsStreams +
              "'/></stream:error>" + kStreamTrailer);
    return;
  }
  std::string stream_id;
  for (const auto& [attr, value] : attributes) {
    if (attr == QName("", "id")) stream_id = value;
  }
  // A missing id and an empty one look the same here. Without an id there is nothing to hash, so
  // the handshake cannot go on.
  if (stream_id.empty()) {
    LOG(WARNING) << "XMPP server sent no stream id to the component " << settings_.domain;
    Close(ERROR_HANDSHAKE, 0, kStreamTrailer);
    return;
  }
  // OnStanza takes a handshake element as confirmation only when this is set, so one that arrives
  // before our digest opens nothing.
  handshake_sent_ = true;
  Write("<handshake>" + HandshakeDigest(stream_id, settings_.secret) + "</handshake>");
}

void XmppComponent::OnStreamEnd() { Close(ERROR_DOCUMENT_CLOSED, 0, kStreamTrailer); }

void XmppComponent::OnParseError(int code) {
  LOG(WARNING) << "XMPP stream from the server is not acceptable: " << parser_->error_message();
  Close(ERROR_XML, code,
        std::string("<stream:error><") + StreamErrorForParseError(code) + " xmlns='" + kNsStreams +
            "'/></stream:error>" + kStreamTrailer);
}

void XmppComponent::OnStanza(std::unique_ptr<XmlElement> stanza) {
  if (state_ == STATE_CLOSED) return;
  // Looked at before the state, because the server may send a stream error during the handshake as
  // well as after it.
  if (stanza->Name() == QName(kNsStream, "error")) {
    stream_error_condition_ = StreamErrorCondition(*stanza);
    LOG(INFO) << "XMPP server sent stream error to the component " << settings_.domain << ": "
              << stream_error_condition_;
    // A refused handshake is reported as such; the server words it as a stream error.
    Close(state_ == STATE_CONNECTING && stream_error_condition_ == "not-authorized"
              ? ERROR_HANDSHAKE
              : ERROR_STREAM,
          0, kStreamTrailer);
    return;
  }
  // Until the connection is open no stanza reaches the handlers; anything but the awaited
  // confirmation is dropped.
  if (state_ == STATE_CONNECTING) {
    if (handshake_sent_ && stanza->Name() == kQnHandshake) {
      handshake_timer_.Stop();
      SetState(STATE_OPEN);
    }
    return;
  }
  Dispatch(*stanza);
}

void XmppComponent::OnStanzaSkipped(const XmlElement* start, int reason) {
  // A closed component also takes this branch, where Close returns at once.
  if (state_ != STATE_OPEN) {
    // Before the handshake everything on the stream comes from the server itself.
    Close(ERROR_XML, reason,
          std::string("<stream:error><") + StreamErrorForParseError(reason) + " xmlns='" +
              kNsStreams + "'/></stream:error>" + kStreamTrailer);
    return;
  }
  // A peer sent it and the server passed it on: it costs the peer the stanza, not the
  // component its stream.
  const std::string from = start ? start->Attr(kQnFrom) : std::string();
  LOG(WARNING) << "Dropped a stanza to " << settings_.domain << " from "
               << (from.empty() ? "the server" : PrintableForLog(from)) << ": "
               << (reason == XmlParser::ERROR_TOO_DEEP ? "nested too deep" : "too big");
  // Without a start element there is nobody to answer. Results and errors get no reply either,
  // since answering them could make two sides bounce errors back and forth.
  if (!start || start->Name() != QName(kNsComponent, kStanzaIq)) return;
  const std::string& type = start->Attr(kQnType);
  if (type != kTypeGet && type != kTypeSet) return;
  std::unique_ptr<XmlElement> reply = MakeIqErrorReply(*start, "modify", "policy-violation");
  reply->SetAttr(kQnFrom, settings_.domain);
  SendStanza(*reply);
}

void XmppComponent::Dispatch(const XmlElement& stanza) {
  // A copy: handlers may add or remove handlers while called.
  std::vector<XmppStanzaHandler*> handlers = handlers_;
  for (XmppStanzaHandler* handler : handlers) {
    // A handler removed by an earlier one in this round may already be gone, so it is skipped. One
    // added during the round waits for the next stanza.
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) continue;
    bool handled = handler->HandleStanza(&stanza);
    // The handler may have disconnected, or a send may have failed; then neither further handlers
    // nor the fallback reply may run.
    if (state_ != STATE_OPEN) return;
    if (handled) return;
  }
  if (stanza.Name() != QName(kNsComponent, kStanzaIq)) return;
  const std::string& type = stanza.Attr(kQnType);
  if (type != kTypeGet && type != kTypeSet) return;
  // Nobody serves this request: tell the sender instead of leaving it waiting.
  std::unique_ptr<XmlElement> reply = MakeIqErrorReply(stanza, "cancel", "service-unavailable");
  reply->SetAttr(kQnFrom, stanza.HasAttr(kQnTo) ? stanza.Attr(kQnTo) : settings_.domain);
  SendStanza(*reply);
}

bool XmppComponent::Write(const std::string& bytes) {
  if (stream_->Write(bytes.data(), bytes.size())) return true;
  // While connecting the stream queues what it is given and answers false.
  if (stream_->state() == AsyncStream::STATE_CONNECTING) return true;
  // No trailer is given, as the stream has just refused to take bytes.
  Close(ERROR_SOCKET, stream_->GetError(), std::string());
  return false;
}

void XmppComponent::OnHandshakeTimeout() {
  if (state_ != STATE_CONNECTING) return;
  LOG(WARNING) << "XMPP component " << settings_.domain << ": no handshake within "
               << settings_.handshake_timeout_ms << " ms";
  Close(ERROR_TIMEOUT, 0, kStreamTrailer);
}

void XmppComponent::Close(Error error, int subcode, const std::string& trailer) {
  if (state_ == STATE_CLOSED) return;
  // The first reason to close wins, because later calls return above and cannot overwrite it.
  error_ = error;
  subcode_ = subcode;
  // Closed first, so that a close the stream reports from inside the calls below finds
  // nothing left to do.
  state_ = STATE_CLOSED;
  handshake_timer_.Stop();
  // Close may be running inside a parser callback, so the parser is told to stop and is not
  // destroyed here.
  if (parser_) parser_->StopAfterCurrentEvent();
  if (header_sent_ && !trailer.empty()) stream_->Write(trailer.data(), trailer.size());
  // Read after the trailer is written, since that write may itself have changed the stream's
  // state.
  AsyncStream::State stream_state = stream_->state();
  if (stream_state != AsyncStream::STATE_CLOSED && stream_state != AsyncStream::STATE_CLOSING) {
    stream_->Close();
  }
  weak_factory_.InvalidateWeakPtrs();
  if (!state_callback_.is_null()) {
    // The local copy keeps the callback alive while it runs, and the reset before the call means
    // it cannot be run again.
    StateCallback callback = state_callback_;
    state_callback_.Reset();
    callback.Run(STATE_CLOSED);
  }
}

void XmppComponent::SetState(State state) {
  if (state == state_) return;
  state_ = state;
  if (!state_callback_.is_null()) {
    StateCallback callback = state_callback_;
    callback.Run(state);
  }
}

}  // namespace xmpp
