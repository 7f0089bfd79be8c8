// What an XMPP client needs to sign in: the account, the server, how to secure the
// stream, and the proxy the byte stream should use.
#ifndef XMPP_XMPP_CLIENT_SETTINGS_H_
#define XMPP_XMPP_CLIENT_SETTINGS_H_

#include <string>

#include "xmpp/async_stream.h"

namespace xmpp {

enum TlsOptions {
  TLS_DISABLED = 0,  // never STARTTLS
  TLS_ENABLED = 1,   // STARTTLS when the server offers it
  TLS_REQUIRED = 2,  // fail the login unless the stream is encrypted before SASL
};

enum ProtocolType { PROTO_TCP = 0, PROTO_SSLTCP = 1 };

enum ProxyType { PROXY_NONE = 0, PROXY_HTTPS = 1, PROXY_SOCKS5 = 2, PROXY_UNKNOWN = 3 };

struct XmppClientSettings {
  std::string user;      // node part of the account
  std::string host;      // domain of the account
  std::string resource;  // resource to bind
  TlsOptions use_tls = TLS_REQUIRED;
  std::string password;     // unused by token logins
  std::string auth_cookie;  // token used in place of a password
  std::string token_service;
  SocketAddress server;  // where the byte stream connects
  ProtocolType protocol = PROTO_TCP;
  ProxyType proxy_type = PROXY_NONE;
  std::string proxy_host;
  int proxy_port = 80;
  bool use_proxy_auth = false;
  std::string proxy_user;
  std::string proxy_pass;
  // A login that has not reached the open state by then fails with ERROR_NETWORK_TIMEOUT;
  // 0 waits for ever.
  int login_timeout_ms = 30000;
};

}  // namespace xmpp

#endif  // XMPP_XMPP_CLIENT_SETTINGS_H_
