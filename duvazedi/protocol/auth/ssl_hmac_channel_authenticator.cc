/*
 * Runs the TLS handshake over the given socket and then up to two independent halves, sending this
 * side's digest and checking the peer's, before handing the secured socket to the done callback.
 * OnConnected() starts them; each half loops over immediate results and resumes from its
 * completion callback. A non-null auth_write_buf_ or auth_read_buf_ marks a half as unfinished,
 * and CheckDone() reports success when both are null. The done callback may delete this object, so
 * nothing here touches a member after running it.
 */
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

#include "base/callback.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "net/net_errors.h"
#include "net/x509_certificate.h"

namespace duvazedi {
namespace protocol {

// The labels differ by direction, so the two sides send different digests and a peer cannot pass
// by echoing the bytes it received.
const char kHostAuthSslExporterLabel[] = "EXPORTER-remoting-channel-auth-host";
const char kClientAuthSslExporterLabel[] = "EXPORTER-remoting-channel-auth-client";

namespace {

// The name the client asks for; the pinned certificate is all that is checked.
constexpr char kSslFakeHostName[] = "zevodederi";

}  // namespace

std::string GetAuthBytes(net::SSLSocket* socket, const std::string& label,
                         const std::string& secret) {
  uint8_t key_material[kAuthDigestLength];
  // The false and the empty string mean no exporter context; both sides must export with the same
  // arguments or their digests would not match.
  int rv = socket->ExportKeyingMaterial(label, false, "", key_material, sizeof(key_material));
  if (rv != net::OK) {
    LOG(ERROR) << "Error fetching keying material: " << rv;
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!HMAC(EVP_sha256(), key_material, sizeof(key_material),
            reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest,
            &digest_len) ||
      digest_len != kAuthDigestLength) {
    OPENSSL_cleanse(key_material, sizeof(key_material));
    LOG(ERROR) << "HMAC over the channel keying material failed";
    return std::string();
  }
  OPENSSL_cleanse(key_material, sizeof(key_material));
  return std::string(reinterpret_cast<char*>(digest), digest_len);
}

std::unique_ptr<SslHmacChannelAuthenticator> SslHmacChannelAuthenticator::CreateForHost(
    const std::string& local_cert, EVP_PKEY* local_private_key, const std::string& auth_key) {
  std::unique_ptr<SslHmacChannelAuthenticator> result(new SslHmacChannelAuthenticator(auth_key));
  result->local_cert_ = local_cert;
  // Makes is_ssl_server() true, which decides both the TLS role and the labels used to send and to
  // check.
  result->local_private_key_ = local_private_key;
  return result;
}

std::unique_ptr<SslHmacChannelAuthenticator> SslHmacChannelAuthenticator::CreateForClient(
    const std::string& remote_cert, const std::string& auth_key) {
  std::unique_ptr<SslHmacChannelAuthenticator> result(new SslHmacChannelAuthenticator(auth_key));
  result->remote_cert_ = remote_cert;
  return result;
}

SslHmacChannelAuthenticator::SslHmacChannelAuthenticator(const std::string& auth_key)
    : auth_key_(auth_key), weak_factory_(this) {}

SslHmacChannelAuthenticator::~SslHmacChannelAuthenticator() {
  OPENSSL_cleanse(auth_key_.data(), auth_key_.size());
}

void SslHmacChannelAuthenticator::SetLegacyOneWayMode(LegacyMode mode) {
  DCHECK(!started_);
  legacy_mode_ = mode;
}

void SslHmacChannelAuthenticator::SecureAndAuthenticate(std::unique_ptr<net::StreamSocket> socket,
                                                        const DoneCallback& done_callback) {
  DCHECK(!started_);
  DCHECK(socket && socket->IsConnected());
  started_ = true;
  done_callback_ = done_callback;

  int result;
  if (is_ssl_server()) {
    if (!net::X509Certificate::CreateFromBytes(local_cert_)) {
      LOG(ERROR) << "Failed to parse X509Certificate";
      PostError(net::ERR_FAILED);
      return;
    }
    std::unique_ptr<net::SSLServerSocket> server =
        net::CreateSSLServerSocket(std::move(socket), local_cert_, local_private_key_);
    result = server->Handshake(
        base::Bind(&SslHmacChannelAuthenticator::OnConnected, weak_factory_.GetWeakPtr()));
    // OnConnected() uses socket_, so it must not run before this assignment. The weak pointer
    // bound above drops a result that arrives after destruction.
    socket_ = std::move(server);
  } else {
    net::SSLClientConfig config;
    config.verification = net::SSLClientConfig::Verification::kPinnedCertificate;
    config.pinned_certificate = remote_cert_;
    std::unique_ptr<net::SSLClientSocket> client =
        net::CreateSSLClientSocket(std::move(socket), kSslFakeHostName, 0, config);
    result = client->Connect(
        base::Bind(&SslHmacChannelAuthenticator::OnConnected, weak_factory_.GetWeakPtr()));
    socket_ = std::move(client);
  }
  // The handshake needs round trips, so an immediate answer is a setup failure; it is
  // delivered like any other result, from the loop.
  if (result != net::ERR_IO_PENDING) {
    base::MessageLoop::current()->PostTask(
        "duvazedi::SslHmacChannelAuthenticator::OnConnected",
        base::Bind(&SslHmacChannelAuthenticator::OnConnected, weak_factory_.GetWeakPtr(), result));
  }
}

void SslHmacChannelAuthenticator::OnConnected(int result) {
  if (result != net::OK) {
    LOG(WARNING) << "Failed to establish SSL connection";
    NotifyError(result);
    return;
  }

  if (legacy_mode_ != RECEIVE_ONLY) {
    std::string auth_bytes = GetAuthBytes(
        socket_.get(), is_ssl_server() ? kHostAuthSslExporterLabel : kClientAuthSslExporterLabel,
        auth_key_);
    if (auth_bytes.empty()) {
      NotifyError(net::ERR_FAILED);
      return;
    }
    auth_write_buf_ = base::MakeRefCounted<net::DrainableIOBuffer>(
        base::MakeRefCounted<net::StringIOBuffer>(std::move(auth_bytes)), kAuthDigestLength);
  }

  // Both buffers must exist before the first write. If the read buffer were created later, a write
  // that finished at once would find it null in CheckDone() and report success before the peer's
  // digest was checked.
  if (legacy_mode_ != SEND_ONLY) {
    auth_read_buf_ = base::MakeRefCounted<net::GrowableIOBuffer>();
    auth_read_buf_->SetCapacity(kAuthDigestLength);
  }

  // The done callback may destroy us while writing; then nothing more may be touched.
  bool callback_called = false;
  if (legacy_mode_ != RECEIVE_ONLY) WriteAuthenticationBytes(&callback_called);
  if (!callback_called && legacy_mode_ != SEND_ONLY) ReadAuthenticationBytes();
}

// Writes until done, pending or failed. If Write() takes 20 of the 32 bytes, 12 remain and the
// loop writes again; when a write is pending, OnAuthBytesWritten() carries on from there.
void SslHmacChannelAuthenticator::WriteAuthenticationBytes(bool* callback_called) {
  for (;;) {
    int result = socket_->Write(
        auth_write_buf_.get(), static_cast<int>(auth_write_buf_->BytesRemaining()),
        base::Bind(&SslHmacChannelAuthenticator::OnAuthBytesWritten, weak_factory_.GetWeakPtr()));
    if (result == net::ERR_IO_PENDING) return;
    if (!HandleAuthBytesWritten(result, callback_called)) return;
  }
}

void SslHmacChannelAuthenticator::OnAuthBytesWritten(int result) {
  bool callback_called = false;
  if (HandleAuthBytesWritten(result, &callback_called)) WriteAuthenticationBytes(&callback_called);
}

// Returns true only when bytes remain to be written. False means stop, after success as well as
// failure, since CheckDone() or NotifyError() may have destroyed this object.
bool SslHmacChannelAuthenticator::HandleAuthBytesWritten(int result, bool* callback_called) {
  if (result <= 0) {
    LOG(ERROR) << "Error writing authentication: " << result;
    *callback_called = true;
    // A write of zero bytes makes no progress, and zero is also the value of net::OK, so it is
    // reported as a failure instead.
    NotifyError(result < 0 ? result : net::ERR_FAILED);
    return false;
  }
  auth_write_buf_->DidConsume(static_cast<size_t>(result));
  if (auth_write_buf_->BytesRemaining() > 0) return true;
  auth_write_buf_ = nullptr;
  CheckDone(callback_called);
  return false;
}

void SslHmacChannelAuthenticator::ReadAuthenticationBytes() {
  for (;;) {
    // Asks for no more than is still missing, so whatever the peer sends after its digest stays in
    // the socket for its next owner.
    int result = socket_->Read(
        auth_read_buf_.get(), static_cast<int>(auth_read_buf_->RemainingCapacity()),
        base::Bind(&SslHmacChannelAuthenticator::OnAuthBytesRead, weak_factory_.GetWeakPtr()));
    if (result == net::ERR_IO_PENDING) return;
    if (!HandleAuthBytesRead(result)) return;
  }
}

void SslHmacChannelAuthenticator::OnAuthBytesRead(int result) {
  if (HandleAuthBytesRead(result)) ReadAuthenticationBytes();
}

bool SslHmacChannelAuthenticator::HandleAuthBytesRead(int read_result) {
  if (read_result <= 0) {
    // End of stream is a failure here: reporting OK without a socket would read as success.
    NotifyError(read_result < 0 ? read_result : net::ERR_CONNECTION_CLOSED);
    return false;
  }
  // Advances past the bytes just read: after a first read of 20 the offset is 20 and the capacity
  // left is 12, so the caller reads again.
  auth_read_buf_->set_offset(auth_read_buf_->offset() + static_cast<size_t>(read_result));
  if (auth_read_buf_->RemainingCapacity() > 0) return true;

  std::string received(auth_read_buf_->StartOfBuffer(), kAuthDigestLength);
  if (!VerifyAuthBytes(received)) {
    LOG(WARNING) << "Mismatched authentication";
    NotifyError(net::ERR_FAILED);
    return false;
  }
  // Clearing the buffer marks this half as finished, which happens only after the digest matched.
  auth_read_buf_ = nullptr;
  bool callback_called = false;
  CheckDone(&callback_called);
  return false;
}

// Recomputes what the peer should have sent, using the peer's label rather than our own. A failed
// export yields an empty string, which the length test turns into a rejection.
bool SslHmacChannelAuthenticator::VerifyAuthBytes(const std::string& received) {
  std::string expected = GetAuthBytes(
      socket_.get(), is_ssl_server() ? kClientAuthSslExporterLabel : kHostAuthSslExporterLabel,
      auth_key_);
  if (expected.size() != kAuthDigestLength || received.size() != kAuthDigestLength) return false;
  // Every byte is compared, so the time taken says nothing about where they differ.
  return CRYPTO_memcmp(expected.data(), received.data(), kAuthDigestLength) == 0;
}

// In a one-way mode the unused buffer was never created, so the single active half is enough to
// finish.
void SslHmacChannelAuthenticator::CheckDone(bool* callback_called) {
  if (auth_write_buf_ || auth_read_buf_) return;
  DCHECK(socket_);
  *callback_called = true;
  std::unique_ptr<net::StreamSocket> socket = std::move(socket_);
  base::ResetAndRun(done_callback_, net::OK, std::move(socket));
}

void SslHmacChannelAuthenticator::NotifyError(int error) {
  // ResetAndRun() empties done_callback_ before running it, so a later error finds it null and is
  // not reported a second time.
  if (done_callback_.is_null()) return;
  // Dropping the socket cancels whatever read or write is still outstanding.
  socket_.reset();
  auth_write_buf_ = nullptr;
  auth_read_buf_ = nullptr;
  base::ResetAndRun(done_callback_, error, std::unique_ptr<net::StreamSocket>());
}

// For failures found inside SecureAndAuthenticate(), whose callback must not run before it
// returns. If the authenticator is destroyed first, the weak pointer cancels the task and nothing
// is reported.
void SslHmacChannelAuthenticator::PostError(int error) {
  base::MessageLoop::current()->PostTask(
      "duvazedi::SslHmacChannelAuthenticator::NotifyError",
      base::Bind(&SslHmacChannelAuthenticator::NotifyError, weak_factory_.GetWeakPtr(), error));
}

}  // namespace protocol
}  // namespace duvazedi
