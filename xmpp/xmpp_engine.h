// The client side of one XMPP stream, without I/O: it reads the server's bytes through
// HandleInput and writes its own through the Output it is given. It runs the login
// (stream header, STARTTLS, SASL through a SaslHandler, resource binding, session), then
// routes incoming stanzas to handlers by level and sends stanzas. It never logs SASL
// payloads or stanza contents that may carry credentials.
//
// Single-threaded. The output, the SASL handler and the stanza handlers are not owned and
// must outlive their registration. Handlers may add or remove handlers, send stanzas or
// call Disconnect from inside a call; they must not destroy the engine there.
#ifndef XMPP_XMPP_ENGINE_H_
#define XMPP_XMPP_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xmpp/jid.h"
#include "xmpp/sasl.h"
#include "xmpp/xml_builder.h"
#include "xmpp/xml_element.h"
#include "xmpp/xml_parser.h"
#include "xmpp/xmpp_client_settings.h"
#include "xmpp/xmpp_stream.h"

namespace xmpp {

enum XmppReturnStatus {
  XMPP_RETURN_OK = 0,
  XMPP_RETURN_BADSTATE = 1,
  XMPP_RETURN_BADARGUMENT = 2,
  XMPP_RETURN_PENDING = 3,
};

class XmppStanzaHandler {
 public:
  virtual ~XmppStanzaHandler() = default;
  // True when the stanza was handled; later handlers then do not see it. The stanza is
  // borrowed for the call.
  virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

class XmppEngine : private XmppStreamParseHandler::Delegate {
 public:
  enum State {
    STATE_NONE = 0,
    STATE_START = 1,
    STATE_OPENING = 2,  // stream and login in progress
    STATE_OPEN = 3,     // logged in, resource bound: stanzas flow
    STATE_CLOSED = 4,
  };

  // Why the engine closed. The sub-code (GetError) refines it as noted.
  enum Error {
    ERROR_NONE = 0,               // closed by Disconnect
    ERROR_XML = 1,                // unparseable input; sub-code: XmlParser::Error
    ERROR_STREAM = 2,             // the server sent a stream error; sub-code: StreamErrorCode
    ERROR_VERSION = 3,            // the server does not speak XMPP 1.0
    ERROR_UNAUTHORIZED = 4,       // SASL failure; sub-code: SaslFailureCode
    ERROR_TLS = 5,                // TLS required but not offered, refused or failed;
                                  // sub-code: the byte stream's error class when it failed
    ERROR_AUTH = 6,               // no usable SASL mechanism, or the pre-authentication
                                  // failed; sub-code: the authenticator's error
    ERROR_BIND = 7,               // resource binding or session refused or malformed
    ERROR_CONNECTION_CLOSED = 8,  // the byte stream closed without an error
    ERROR_DOCUMENT_CLOSED = 9,    // the server closed the XML stream
    ERROR_SOCKET = 10,            // the byte stream failed; sub-code: its errno value
    ERROR_NETWORK_TIMEOUT = 11,   // the login did not finish in time
    ERROR_MISSING_USERNAME = 12,  // no user or domain in the settings
  };

  // Stream error conditions, in the order of the standard's list; 0 for one not known.
  static int StreamErrorCode(const std::string& condition);
  // SASL failure conditions; 0 for one not known.
  static int SaslFailureCode(const std::string& condition);

  enum HandlerLevel {
    HL_PEEK = 0,    // sees every stanza; its result is ignored
    HL_SINGLE = 1,  // waits for one particular stanza
    HL_SENDER = 2,  // stanzas from a particular peer
    HL_TYPE = 3,    // stanzas of a particular kind
    HL_ALL = 4,     // whatever nobody else took
    HL_COUNT = 5,
  };

  // Where the engine's output goes (the client that owns the byte stream).
  class Output {
   public:
    virtual ~Output() = default;
    // False when the bytes could not be sent; the engine then closes with ERROR_SOCKET
    // and |errno_value| as sub-code.
    virtual bool WriteOutput(const std::string& bytes, int* errno_value) = 0;
    // Switch the stream to TLS for |domain|; TlsConnected follows. False (with the
    // stream's error class in |error|) when it cannot start.
    virtual bool StartTls(const std::string& domain, int* error) = 0;
    // Close the byte stream (the engine has closed).
    virtual void CloseConnection() = 0;
    // The engine's state changed.
    virtual void OnEngineStateChange(State state) = 0;
  };

  XmppEngine();
  XmppEngine(const XmppEngine&) = delete;
  XmppEngine& operator=(const XmppEngine&) = delete;
  ~XmppEngine();

  // Configuration, before Connect.
  void SetOutput(Output* output) { output_ = output; }
  void SetUser(const Jid& jid) { user_ = jid; }
  void SetRequestedResource(const std::string& resource) { requested_resource_ = resource; }
  void SetTls(TlsOptions tls) { tls_ = tls; }
  void SetLanguage(const std::string& language) { language_ = language; }
  void SetSaslHandler(SaslHandler* handler) { sasl_handler_ = handler; }
  // Bounds on a stanza from the server: a stanza that breaks one is dropped (answered
  // with an error when it is a request) and the stream goes on; during the login, when
  // only the server itself speaks, it closes the stream.
  void SetMaxStanzaBytes(size_t bytes) { max_stanza_bytes_ = bytes; }
  void SetMaxStanzaDepth(int depth) { max_stanza_depth_ = depth; }

  // The byte stream is connected: opens the XML stream and starts the login.
  XmppReturnStatus Connect();
  // Bytes from the server.
  void HandleInput(const char* bytes, size_t length);
  // The byte stream finished its TLS handshake.
  void TlsConnected();
  // The byte stream closed; |error| and |subcode| say why (ERROR_NONE when it was not
  // the engine's own close).
  void ConnectionClosed(Error error, int subcode);
  // Orderly close: ends the XML stream and closes the byte stream. The state reaches
  // CLOSED (with ERROR_NONE) before this returns.
  XmppReturnStatus Disconnect();

  // Sends |stanza| (written with "jabber:client" in scope). BADSTATE unless open.
  XmppReturnStatus SendStanza(const XmlElement& stanza);
  XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level = HL_PEEK);
  XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler);

  // A new stanza identifier, unique within this engine.
  std::string NextId();

  State GetState() const { return state_; }
  Error GetError(int* subcode) const;
  // The server's stream error element, when it sent one.
  const XmlElement* GetStreamError() const { return stream_error_.get(); }
  // The JID the server bound (valid once open).
  const Jid& FullJid() const { return bound_jid_; }
  bool IsEncrypted() const { return encrypted_; }
  // Stanzas dropped for breaking a bound since the stream opened.
  int64_t skipped_stanzas() const { return skipped_stanzas_; }

 private:
  enum LoginStep {
    LOGIN_IDLE,
    LOGIN_WAIT_STREAM,
    LOGIN_WAIT_FEATURES,
    LOGIN_WAIT_PROCEED,
    LOGIN_WAIT_TLS,
    LOGIN_WAIT_SASL,
    LOGIN_WAIT_BIND,
    LOGIN_WAIT_SESSION,
    LOGIN_DONE,
  };

  void OpenStream();
  // XmppStreamParseHandler::Delegate:
  void OnStreamStart(const QName& name, const XmlParseHandler::Attributes& attributes) override;
  void OnStreamEnd() override;
  void OnStanza(std::unique_ptr<XmlElement> stanza) override;
  void OnStanzaSkipped(const XmlElement* start, int reason) override;
  void OnParseError(int code) override;
  void HandleLoginStanza(const XmlElement& stanza);
  void HandleFeatures(const XmlElement& features);
  void StartSasl(const XmlElement& mechanisms);
  void SendBind();
  void DispatchStanza(const XmlElement& stanza);
  bool Write(const std::string& bytes);
  void SendInternal(const XmlElement& element);
  // Closes with |error| unless already closed; sends |stream_error| first when given.
  void Fail(Error error, int subcode, const char* stream_error = nullptr);
  void CloseInternal(Error error, int subcode, const std::string& trailer, bool close_connection);
  void SetState(State state);
  void ResetParserAfterEvent();
  std::unique_ptr<XmlParser> CreateParser();

  Output* output_ = nullptr;
  SaslHandler* sasl_handler_ = nullptr;
  Jid user_;
  std::string requested_resource_;
  TlsOptions tls_ = TLS_REQUIRED;
  std::string language_;
  size_t max_stanza_bytes_ = 512 * 1024;
  int max_stanza_depth_ = 64;  // counting the stream's root
  int64_t skipped_stanzas_ = 0;

  State state_ = STATE_NONE;
  LoginStep login_ = LOGIN_IDLE;
  Error error_ = ERROR_NONE;
  int subcode_ = 0;
  bool encrypted_ = false;
  bool authenticated_ = false;
  bool session_offered_ = false;
  bool stream_reset_pending_ = false;  // the parser is replaced once the input is parsed
  bool in_parse_ = false;
  bool header_sent_ = false;
  std::string pending_input_;
  std::string bind_id_;
  std::string session_id_;
  Jid bound_jid_;
  std::unique_ptr<XmlElement> stream_error_;
  std::unique_ptr<SaslMechanism> sasl_mechanism_;

  std::string id_prefix_;
  uint64_t next_id_ = 0;
  std::vector<XmppStanzaHandler*> handlers_[HL_COUNT];

  std::unique_ptr<XmppStreamParseHandler> parse_handler_;
  std::unique_ptr<XmlParser> parser_;
};

}  // namespace xmpp

#endif  // XMPP_XMPP_ENGINE_H_
