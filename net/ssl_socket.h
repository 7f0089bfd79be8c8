// TLS over any connected net::StreamSocket, on OpenSSL memory BIOs.
//
// The TLS sockets are themselves StreamSockets: after the handshake (Connect on the client,
// Handshake on the server) Read and Write carry plaintext with the usual ERR_IO_PENDING
// contract of net/socket.h. Like every socket they live on one thread, which must run a
// base::MessageLoop (completions that become possible inside another call are posted to it,
// so callbacks never run from inside Read, Write, Connect or Handshake).
//
// Both ends insist on TLS 1.2 or newer and never issue or accept session tickets. The
// client either trusts exactly one pinned certificate (peer-to-peer channels, where the
// host's self-signed certificate arrived over the authenticated signalling path), or
// verifies the server's chain against the system store or a CA file and its name against
// the host it was asked to reach (XMPP STARTTLS).
#ifndef NET_SSL_SOCKET_H_
#define NET_SSL_SOCKET_H_

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/completion_callback.h"
#include "net/socket.h"

namespace net {

struct SSLClientConfig {
  enum class Verification {
    // Accept the server only if its leaf certificate is byte-for-byte |pinned_certificate|
    // (DER). No other trust is consulted; chain and name are not checked.
    kPinnedCertificate,
    // Verify the chain against |ca_file| (PEM), or the system store when it is empty, and
    // the leaf against the host name given to CreateSSLClientSocket.
    kVerifyHostName,
  };

  Verification verification = Verification::kVerifyHostName;
  std::string pinned_certificate;  // DER, for kPinnedCertificate.
  std::string ca_file;             // PEM bundle path, for kVerifyHostName; empty = system.
};

class SSLSocket : public StreamSocket {
 public:
  // RFC 5705 keying-material export from the established session: |out_len| bytes for
  // |label|, with |context| only when |has_context|. Returns OK or a net error (before the
  // handshake has completed it is ERR_SOCKET_NOT_CONNECTED).
  virtual int ExportKeyingMaterial(std::string_view label, bool has_context,
                                   std::string_view context, uint8_t* out, size_t out_len) = 0;
};

// Connect() runs the client handshake over the (already connected) transport.
class SSLClientSocket : public SSLSocket {};

// Handshake() runs the server handshake; Connect() does the same, for callers that only
// know StreamSocket.
class SSLServerSocket : public SSLSocket {
 public:
  virtual int Handshake(const CompletionCallback& callback) = 0;
};

// |host_name| goes into SNI and, in kVerifyHostName mode, is what the certificate must
// name (a DNS name, or an IP literal matched against IP subject-alt-names). The port is
// informational. Setup problems (bad CA file, unusable config) are reported by Connect.
std::unique_ptr<SSLClientSocket> CreateSSLClientSocket(std::unique_ptr<StreamSocket> transport,
                                                       const std::string& host_name, uint16_t port,
                                                       const SSLClientConfig& config);

// |certificate_der| and |private_key| are the server's credentials; the key is referenced
// (not copied) and must match the certificate. Setup problems are reported by Handshake.
std::unique_ptr<SSLServerSocket> CreateSSLServerSocket(std::unique_ptr<StreamSocket> transport,
                                                       const std::string& certificate_der,
                                                       EVP_PKEY* private_key);

}  // namespace net

#endif  // NET_SSL_SOCKET_H_
