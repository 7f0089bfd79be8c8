// One simulated client's XMPP connection for the load generator: a non-blocking TCP
// connection from a chosen loopback source address, STARTTLS (the server's certificate
// checked against the run's CA), the token sign-in of our hosts and clients (X-OAUTH2:
// a zero byte, the bare JID, a zero byte, the token), resource binding; then stanzas in
// both directions. Pings (XEP-0199) are answered here, as our engine does.
//
// Lives on the EventLoop's thread. The object is reused: Close ends a connection and
// Open starts the next one. The delegate is not owned and outlives the object; its calls
// never delete the connection.
#ifndef TOOLS_LOAD_LOAD_CONNECTION_H_
#define TOOLS_LOAD_LOAD_CONNECTION_H_

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "tools/load/event_loop.h"
#include "xmpp/xml_parser.h"
#include "xmpp/xmpp_stream.h"

namespace duvazedi {

// |text| made safe inside a single- or double-quoted XML attribute (or as text).
std::string XmlAttribute(const std::string& text);

class LoadConnection : public EventLoop::Handler, private xmpp::XmppStreamParseHandler::Delegate {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Signed in and bound; |jid| is the full JID the server bound.
    virtual void OnReady(LoadConnection* connection, const std::string& jid) = 0;
    // A stanza other than a ping, once ready.
    virtual void OnStanza(LoadConnection* connection, const xmpp::XmlElement& stanza) = 0;
    // The connection ended (not after Close); |signed_in| tells whether it was ready.
    virtual void OnClosed(LoadConnection* connection, bool signed_in, const std::string& why) = 0;
  };

  struct Endpoint {
    sockaddr_in server{};
    sockaddr_in source{};  // port 0: the kernel picks one at connect
  };

  LoadConnection(EventLoop* loop, SSL_CTX* tls, Delegate* delegate);
  LoadConnection(const LoadConnection&) = delete;
  LoadConnection& operator=(const LoadConnection&) = delete;
  ~LoadConnection() override;

  // Starts signing in as |bare_jid| with |token|. False (and OnClosed is not called) when
  // the socket could not even be made.
  bool Open(const Endpoint& endpoint, const std::string& domain, const std::string& bare_jid,
            const std::string& token);
  // Ends the stream and the connection; nothing more is reported.
  void Close();
  // Queues |xml| (a whole stanza); false when not ready.
  bool Send(const std::string& xml);

  bool ready() const { return state_ == State::kReady; }
  bool open() const { return fd_ >= 0; }
  const std::string& jid() const { return jid_; }
  int user_data = -1;  // the owner's index

  // EventLoop::Handler:
  void OnEvents(uint32_t events) override;

 private:
  enum class State { kIdle, kConnecting, kPlainStream, kTls, kTlsStream, kSasl, kBound, kReady };

  // XmppStreamParseHandler::Delegate:
  void OnStreamStart(const xmpp::QName& name,
                     const xmpp::XmlParseHandler::Attributes& attributes) override {}
  void OnStreamEnd() override;
  void OnStanza(std::unique_ptr<xmpp::XmlElement> stanza) override;
  void OnStanzaSkipped(const xmpp::XmlElement* start, int reason) override {}
  void OnParseError(int code) override;

  void StartStream();
  void ReadSome();
  void Handshake();
  void Write(const std::string& bytes);
  void Flush();
  void UpdateInterest();
  void Fail(const std::string& why);
  void Teardown();

  EventLoop* const loop_;
  SSL_CTX* const tls_context_;
  Delegate* const delegate_;
  State state_ = State::kIdle;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string domain_;
  std::string bare_jid_;
  std::string token_;
  std::string jid_;
  std::string out_;
  bool want_write_ = false;
  bool restart_stream_ = false;
  bool failed_ = false;
  bool in_parse_ = false;
  std::string pending_failure_;
  xmpp::XmppStreamParseHandler parse_handler_{this};
  std::unique_ptr<xmpp::XmlParser> parser_;
};

}  // namespace duvazedi

#endif  // TOOLS_LOAD_LOAD_CONNECTION_H_
