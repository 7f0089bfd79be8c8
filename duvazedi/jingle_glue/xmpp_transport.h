// What the XMPP socket adapter needs below it: a connecting stream socket that also tells
// the platform error number of its last failure, and a factory for it and for the TLS
// layer (so tests can put scripted sockets underneath).
#ifndef DUVAZEDI_JINGLE_GLUE_XMPP_TRANSPORT_H_
#define DUVAZEDI_JINGLE_GLUE_XMPP_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.h"

namespace duvazedi {

// How to reach the XMPP server. The password is a secret: it is never logged.
struct ProxyConfig {
  // In the order of the XMPP client settings; kUnknown is a proxy of undetermined kind,
  // treated like kHttps.
  enum class Type { kNone = 0, kHttps = 1, kSocks5 = 2, kUnknown = 3 };
  Type type = Type::kNone;
  std::string host;
  uint16_t port = 80;
  std::string user;
  std::string password;
};

class XmppTransportSocket : public net::StreamSocket {
 public:
  // errno-style number of the last failure (0 if none).
  virtual int os_error() const = 0;
  // Drops an outstanding Read without consuming data and without running its callback.
  // Used before the stream is handed to TLS, which reads for itself.
  virtual void CancelRead() = 0;
};

class XmppSocketFactory {
 public:
  virtual ~XmppSocketFactory() = default;
  // A socket for |host|:|port| (not yet connected), through |proxy| when it has a type.
  // Null when it cannot be made.
  virtual std::unique_ptr<XmppTransportSocket> CreateTransport(const std::string& host,
                                                               uint16_t port,
                                                               const ProxyConfig& proxy) = 0;
  // TLS client over |transport| that verifies the server for |host_name| (against |ca_file|,
  // or the system store when it is empty). Connect runs the handshake. Null on failure.
  virtual std::unique_ptr<net::StreamSocket> CreateTls(std::unique_ptr<net::StreamSocket> transport,
                                                       const std::string& host_name,
                                                       const std::string& ca_file) = 0;
};

// GIO sockets and the project's OpenSSL TLS client.
std::unique_ptr<XmppSocketFactory> CreateDefaultXmppSocketFactory();

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_XMPP_TRANSPORT_H_
