#include "tools/load/load_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr char kBindId[] = "zvload-bind";

// One buffer for every connection: the loop reads one socket at a time.
char g_read_buffer[kReadChunk];

xmpp::QName Stream(const char* name) { return xmpp::QName(xmpp::kNsStream, name); }

}  // namespace

std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

LoadConnection::LoadConnection(EventLoop* loop, SSL_CTX* tls, Delegate* delegate)
    : loop_(loop), tls_context_(tls), delegate_(delegate) {}

LoadConnection::~LoadConnection() { Teardown(); }

bool LoadConnection::Open(const Endpoint& endpoint, const std::string& domain,
                          const std::string& bare_jid, const std::string& token) {
  Teardown();
  domain_ = domain;
  bare_jid_ = bare_jid;
  token_ = token;
  jid_.clear();
  failed_ = false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // The port is chosen at connect, per destination: one source address serves many more
  // connections than its port range.
  int one = 1;
  setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  // Small stanzas, as our engine sends them: no waiting for delayed acknowledgements.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&endpoint.source), sizeof(endpoint.source)) !=
          0 ||
      (connect(fd_, reinterpret_cast<const sockaddr*>(&endpoint.server), sizeof(endpoint.server)) !=
           0 &&
       errno != EINPROGRESS)) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  state_ = State::kConnecting;
  loop_->Watch(fd_, EPOLLOUT, this);
  return true;
}

void LoadConnection::Close() {
  if (state_ == State::kReady) Write("</stream:stream>");
  Teardown();
}

bool LoadConnection::Send(const std::string& xml) {
  if (state_ != State::kReady) return false;
  Write(xml);
  return !failed_;
}

void LoadConnection::Teardown() {
  if (fd_ >= 0) {
    loop_->Forget(fd_);
    close(fd_);
    fd_ = -1;
  }
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  parser_.reset();
  out_.clear();
  out_.shrink_to_fit();
  want_write_ = false;
  restart_stream_ = false;
  state_ = State::kIdle;
}

void LoadConnection::Fail(const std::string& why) {
  if (failed_ || fd_ < 0) return;
  if (in_parse_) {
    // The parser is on the stack: end once it returns.
    pending_failure_ = why.empty() ? "failed" : why;
    return;
  }
  failed_ = true;
  const bool signed_in = state_ == State::kReady;
  Teardown();
  delegate_->OnClosed(this, signed_in, why);
}

void LoadConnection::OnEvents(uint32_t events) {
  if (fd_ < 0) return;
  if (state_ == State::kConnecting) {
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
      Fail(std::string("connect: ") + std::strerror(error ? error : ECONNREFUSED));
      return;
    }
    state_ = State::kPlainStream;
    UpdateInterest();
    StartStream();
    return;
  }
  if (state_ == State::kTls) {
    Handshake();
    return;
  }
  if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ReadSome();
  if (fd_ >= 0 && want_write_ && (events & EPOLLOUT)) Flush();
}

void LoadConnection::StartStream() {
  parser_ = std::make_unique<xmpp::XmlParser>(&parse_handler_, xmpp::XmlParser::Options());
  parse_handler_.Reset();
  Write("<?xml version='1.0'?><stream:stream to='" + domain_ +
        "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
}

void LoadConnection::ReadSome() {
  for (;;) {
    ssize_t got;
    if (ssl_) {
      const int n = SSL_read(ssl_, g_read_buffer, sizeof(g_read_buffer));
      if (n <= 0) {
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
        ERR_clear_error();
        Fail(error == SSL_ERROR_ZERO_RETURN ? "the server closed the stream" : "TLS read failed");
        return;
      }
      got = n;
    } else {
      got = read(fd_, g_read_buffer, sizeof(g_read_buffer));
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (got <= 0) {
        Fail(got == 0 ? "the server closed the connection" : std::strerror(errno));
        return;
      }
    }
    in_parse_ = true;
    parser_->Parse(g_read_buffer, static_cast<size_t>(got), false);
    in_parse_ = false;
    if (!pending_failure_.empty()) {
      const std::string why = std::move(pending_failure_);
      pending_failure_.clear();
      Fail(why);
    }
    if (fd_ < 0) return;
    if (state_ == State::kTls) {
      Handshake();
      return;
    }
    if (restart_stream_) {
      restart_stream_ = false;
      StartStream();
    }
    if (fd_ < 0) return;
  }
}

void LoadConnection::Handshake() {
  if (!ssl_) {
    ssl_ = SSL_new(tls_context_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, domain_.c_str());
    SSL_set1_host(ssl_, domain_.c_str());
  }
  const int result = SSL_connect(ssl_);
  if (result == 1) {
    state_ = State::kTlsStream;
    want_write_ = false;
    UpdateInterest();
    StartStream();
    return;
  }
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    loop_->Change(fd_, error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT, this);
    return;
  }
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
  ERR_clear_error();
  Fail(std::string("TLS handshake failed: ") + reason);
}

void LoadConnection::Write(const std::string& bytes) {
  // A simulated host sends a few small stanzas a minute: this much waiting means the
  // server stopped reading, and one process holds thousands of these connections.
  constexpr size_t kMaxQueued = 256 * 1024;
  if (out_.size() + bytes.size() > kMaxQueued) {
    Fail("the server has not taken " + std::to_string(out_.size()) + " bytes sent to it");
    return;
  }
  out_ += bytes;
  if (!want_write_) Flush();
}

void LoadConnection::Flush() {
  while (!out_.empty() && fd_ >= 0) {
    ssize_t sent;
    if (ssl_ && state_ != State::kTls) {
      const int n = SSL_write(ssl_, out_.data(), static_cast<int>(out_.size()));
      if (n <= 0) {
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) break;
        ERR_clear_error();
        Fail("TLS write failed");
        return;
      }
      sent = n;
    } else {
      sent = write(fd_, out_.data(), out_.size());
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (sent < 0) {
        Fail(std::strerror(errno));
        return;
      }
    }
    out_.erase(0, static_cast<size_t>(sent));
  }
  if (fd_ < 0) return;
  const bool want = !out_.empty();
  if (want != want_write_) {
    want_write_ = want;
    UpdateInterest();
  }
  if (!want) out_.shrink_to_fit();
}

void LoadConnection::UpdateInterest() {
  const uint32_t events = EPOLLIN | (want_write_ ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  if (fd_ >= 0) loop_->Change(fd_, events, this);
}

void LoadConnection::OnStreamEnd() { Fail("the server ended the stream"); }

void LoadConnection::OnParseError(int code) { Fail("unparseable XML from the server"); }

void LoadConnection::OnStanza(std::unique_ptr<xmpp::XmlElement> stanza) {
  if (failed_ || fd_ < 0 || !pending_failure_.empty()) return;
  const xmpp::XmlElement& s = *stanza;
  if (s.Name() == Stream("error")) {
    const xmpp::XmlElement* condition = s.FirstElement();
    Fail("stream error: " +
         (condition ? condition->Name().LocalPart() : std::string("(no condition)")));
    return;
  }
  switch (state_) {
    case State::kPlainStream:
      if (s.Name() == Stream("features")) {
        if (!s.FirstNamed(xmpp::QName(xmpp::kNsTls, "starttls"))) {
          Fail("the server offers no STARTTLS");
          return;
        }
        Write("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
      } else if (s.Name() == xmpp::QName(xmpp::kNsTls, "proceed")) {
        state_ = State::kTls;  // ReadSome hands over to the handshake
      } else {
        Fail("STARTTLS refused");
      }
      return;
    case State::kTlsStream:
      if (s.Name() == Stream("features")) {
        std::string payload;
        payload.push_back('\0');
        payload += bare_jid_;
        payload.push_back('\0');
        payload += token_;
        Write("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='X-OAUTH2'>" +
              xmpp::Base64Encode(payload) + "</auth>");
        state_ = State::kSasl;
      } else {
        Fail("unexpected stanza before sign-in");
      }
      return;
    case State::kSasl:
      if (s.Name() == xmpp::QName(xmpp::kNsSasl, "success")) {
        restart_stream_ = true;
        state_ = State::kBound;
      } else {
        const xmpp::XmlElement* condition = s.FirstElement();
        Fail("sign-in refused" +
             (condition ? " (" + condition->Name().LocalPart() + ")" : std::string()));
      }
      return;
    case State::kBound:
      if (s.Name() == Stream("features")) {
        Write(std::string("<iq type='set' id='") + kBindId +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>zevodederi</resource>"
              "</bind></iq>");
      } else if (s.Attr(xmpp::kQnId) == kBindId) {
        const xmpp::XmlElement* bind = s.FirstNamed(xmpp::QName(xmpp::kNsBind, "bind"));
        jid_ = bind ? bind->TextNamed(xmpp::QName(xmpp::kNsBind, "jid")) : std::string();
        if (s.Attr(xmpp::kQnType) != xmpp::kTypeResult || jid_.empty()) {
          Fail("resource binding refused");
          return;
        }
        state_ = State::kReady;
        delegate_->OnReady(this, jid_);
      }
      return;
    case State::kReady:
      if (s.Name() == xmpp::QName(xmpp::kNsClient, "iq") &&
          s.Attr(xmpp::kQnType) == xmpp::kTypeGet &&
          s.FirstNamed(xmpp::QName(xmpp::kNsPing, "ping"))) {
        Write("<iq type='result' id='" + XmlAttribute(s.Attr(xmpp::kQnId)) + "' to='" +
              XmlAttribute(s.Attr(xmpp::kQnFrom)) + "'/>");
        return;
      }
      delegate_->OnStanza(this, s);
      return;
    default:
      return;
  }
}

}  // namespace duvazedi
