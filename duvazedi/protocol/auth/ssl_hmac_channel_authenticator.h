// Channel authentication by TLS plus an HMAC exchange: the host is the TLS server with its
// self-signed certificate; the client accepts only the certificate it received during
// session authentication. Then each side proves the shared secret by sending
// HMAC-SHA256(key = 32 bytes exported from the TLS session under its own label,
// data = secret) and checks the peer's, so the channel is bound to this TLS session.
#ifndef DUVAZEDI_PROTOCOL_AUTH_SSL_HMAC_CHANNEL_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_SSL_HMAC_CHANNEL_AUTHENTICATOR_H_

#include <openssl/types.h>

#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "net/io_buffer.h"
#include "net/ssl_socket.h"

namespace duvazedi {
namespace protocol {

extern const char kHostAuthSslExporterLabel[];
extern const char kClientAuthSslExporterLabel[];

// Length of the authentication bytes each side sends.
constexpr size_t kAuthDigestLength = 32;

// HMAC-SHA256 keyed by 32 bytes exported from |socket| under |label|, over |secret|.
// Empty on failure.
std::string GetAuthBytes(net::SSLSocket* socket, const std::string& label,
                         const std::string& secret);

class SslHmacChannelAuthenticator : public ChannelAuthenticator {
 public:
  enum LegacyMode {
    NONE = 0,          // Send own bytes and check the peer's.
    SEND_ONLY = 1,     // Only send.
    RECEIVE_ONLY = 2,  // Only check.
  };

  // TLS server. |local_private_key| is not owned and must outlive the authenticator (it
  // belongs to the session's Authenticator).
  static std::unique_ptr<SslHmacChannelAuthenticator> CreateForHost(const std::string& local_cert,
                                                                    EVP_PKEY* local_private_key,
                                                                    const std::string& auth_key);

  // TLS client pinned to |remote_cert| (DER).
  static std::unique_ptr<SslHmacChannelAuthenticator> CreateForClient(
      const std::string& remote_cert, const std::string& auth_key);

  ~SslHmacChannelAuthenticator() override;

  // Only before SecureAndAuthenticate.
  void SetLegacyOneWayMode(LegacyMode mode);

  // ChannelAuthenticator.
  void SecureAndAuthenticate(std::unique_ptr<net::StreamSocket> socket,
                             const DoneCallback& done_callback) override;

 private:
  explicit SslHmacChannelAuthenticator(const std::string& auth_key);

  bool is_ssl_server() const { return local_private_key_ != nullptr; }

  void OnConnected(int result);
  void WriteAuthenticationBytes(bool* callback_called);
  void OnAuthBytesWritten(int result);
  bool HandleAuthBytesWritten(int result, bool* callback_called);
  void ReadAuthenticationBytes();
  void OnAuthBytesRead(int result);
  bool HandleAuthBytesRead(int result);
  bool VerifyAuthBytes(const std::string& received);
  void CheckDone(bool* callback_called);
  void NotifyError(int error);
  void PostError(int error);

  std::string auth_key_;
  std::string local_cert_;
  EVP_PKEY* local_private_key_ = nullptr;  // Not owned; host side only.
  std::string remote_cert_;
  LegacyMode legacy_mode_ = NONE;
  bool started_ = false;

  std::unique_ptr<net::SSLSocket> socket_;
  DoneCallback done_callback_;
  scoped_refptr<net::DrainableIOBuffer> auth_write_buf_;
  scoped_refptr<net::GrowableIOBuffer> auth_read_buf_;

  base::WeakPtrFactory<SslHmacChannelAuthenticator> weak_factory_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_SSL_HMAC_CHANNEL_AUTHENTICATOR_H_
