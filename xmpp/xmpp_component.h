// An external component's connection to an XMPP server (XEP-0114): the server hands the
// component every stanza addressed to its domain (any node, any resource), so a service
// can answer IQs sent to "directory.example.com" without a user account.
//
// Connect opens the byte stream, sends the stream header for the component's domain,
// answers the server's stream id with the handshake (hex SHA-1 of the id followed by the
// shared secret) and is open once the server confirms it. Stanzas are in
// "jabber:component:accept"; those the component sends need "from" in its domain.
//
// Lives on one thread with a base::MessageLoop (the one that runs the byte stream).
// State changes go to the state callback, CLOSED exactly once; the callback must not
// delete the component from inside the call. Stanza handlers are not owned; they may send
// stanzas or add and remove handlers while called. A component connects once. The secret
// is never logged.
#ifndef XMPP_XMPP_COMPONENT_H_
#define XMPP_XMPP_COMPONENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "xmpp/async_stream.h"
#include "xmpp/xml_element.h"
#include "xmpp/xml_parser.h"
#include "xmpp/xmpp_engine.h"
#include "xmpp/xmpp_stream.h"

namespace xmpp {

class XmppComponent : public AsyncStream::Delegate, private XmppStreamParseHandler::Delegate {
 public:
  enum State {
    STATE_NONE = 0,
    STATE_CONNECTING = 1,  // byte stream, stream header and handshake in progress
    STATE_OPEN = 2,        // the server accepted the handshake: stanzas flow
    STATE_CLOSED = 3,
  };

  enum Error {
    ERROR_NONE = 0,               // closed by Disconnect
    ERROR_SOCKET = 1,             // the byte stream failed; sub-code: its errno value
    ERROR_XML = 2,                // unparseable input; sub-code: XmlParser::Error
    ERROR_STREAM = 3,             // the server sent a stream error (see stream_error_condition)
    ERROR_HANDSHAKE = 4,          // the server refused the secret
    ERROR_CONNECTION_CLOSED = 5,  // the byte stream closed without an error
    ERROR_DOCUMENT_CLOSED = 6,    // the server closed the XML stream
    ERROR_TIMEOUT = 7,            // the handshake did not finish in time
  };

  struct Settings {
    SocketAddress server;              // the server's component port
    std::string domain;                // the component's own domain, as the server is configured
    std::string secret;                // the shared secret of that configuration
    int handshake_timeout_ms = 30000;  // 0 waits for ever
    // A stanza past either bound is dropped (a request is answered with
    // policy-violation); the stream goes on.
    size_t max_stanza_bytes = 512 * 1024;
    int max_stanza_depth = 64;
  };

  using StateCallback = base::Callback<void(State)>;

  XmppComponent();
  XmppComponent(const XmppComponent&) = delete;
  XmppComponent& operator=(const XmppComponent&) = delete;
  ~XmppComponent() override;

  void set_state_callback(StateCallback callback) { state_callback_ = callback; }

  // Starts connecting over |stream|. BADSTATE when already used, BADARGUMENT without a
  // stream, domain or secret.
  XmppReturnStatus Connect(const Settings& settings, std::unique_ptr<AsyncStream> stream);
  // Orderly close; CLOSED (ERROR_NONE) is reported before this returns.
  XmppReturnStatus Disconnect();

  // Sends |stanza| (written with "jabber:component:accept" in scope). BADSTATE unless open.
  XmppReturnStatus SendStanza(const XmlElement& stanza);
  // Handlers see stanzas in the order added until one returns true. An IQ "get" or "set"
  // that nobody handles is answered with service-unavailable.
  void AddStanzaHandler(XmppStanzaHandler* handler);
  void RemoveStanzaHandler(XmppStanzaHandler* handler);
  std::string NextId();

  State state() const { return state_; }
  Error GetError(int* subcode) const;
  const std::string& domain() const { return settings_.domain; }
  // The condition of the server's stream error, when it sent one.
  const std::string& stream_error_condition() const { return stream_error_condition_; }

 private:
  // AsyncStream::Delegate:
  void OnStreamConnected() override;
  void OnStreamTlsConnected() override {}
  void OnStreamRead() override;
  void OnStreamClosed() override;

  // XmppStreamParseHandler::Delegate:
  void OnStreamStart(const QName& name, const XmlParseHandler::Attributes& attributes) override;
  void OnStreamEnd() override;
  void OnStanza(std::unique_ptr<XmlElement> stanza) override;
  void OnStanzaSkipped(const XmlElement* start, int reason) override;
  void OnParseError(int code) override;

  void Dispatch(const XmlElement& stanza);
  bool Write(const std::string& bytes);
  void OnHandshakeTimeout();
  // Closes with |error| unless closed; writes |trailer| first when the stream is up.
  void Close(Error error, int subcode, const std::string& trailer);
  void SetState(State state);

  Settings settings_;
  std::unique_ptr<AsyncStream> stream_;
  State state_ = STATE_NONE;
  Error error_ = ERROR_NONE;
  int subcode_ = 0;
  bool header_sent_ = false;
  bool handshake_sent_ = false;
  std::string stream_error_condition_;
  std::string id_prefix_;
  uint64_t next_id_ = 0;
  std::vector<XmppStanzaHandler*> handlers_;
  StateCallback state_callback_;
  base::OneShotTimer handshake_timer_;
  XmppStreamParseHandler parse_handler_;
  std::unique_ptr<XmlParser> parser_;
  base::WeakPtrFactory<XmppComponent> weak_factory_{this};
};

}  // namespace xmpp

#endif  // XMPP_XMPP_COMPONENT_H_
