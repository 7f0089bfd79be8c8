// The one TLS engine: an OpenSSL SSL object whose record layer talks to two memory BIOs,
// pumped to and from the wrapped transport socket. Client and server differ only in setup.

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/callback.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/weak_ptr.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/ssl_socket.h"

namespace net {
namespace {

// One TLS record plus header room; larger reads only postpone the next pump.
constexpr size_t kTransportReadSize = 17 * 1024;
// Upper bound for one chunk taken out of the output BIO, so 40000 pending bytes leave as 17408,
// 17408 and 5184.
constexpr size_t kTransportWriteChunk = 17 * 1024;

// Forward-secret AEAD suites only for TLS 1.2; TLS 1.3 suites are OpenSSL's defaults.
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

// OpenSSL counts references on these objects, so each deleter drops one reference. An SSL holds
// its own reference to its SSL_CTX, which keeps the context alive until both are gone.
struct SslCtxDeleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslDeleter {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
using UniqueSslCtx = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using UniqueSsl = std::unique_ptr<SSL, SslDeleter>;
using UniqueX509 = std::unique_ptr<X509, X509Deleter>;

// Peeks at the newest queue entry without removing it. The queue is per thread and outlives a
// call, which is why the methods below clear it before each SSL operation: a stale entry would
// show up in the log and could also mislead SSL_get_error.
std::string OpenSslErrorText() {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return "no OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char addr[16];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 ||
         inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

// Settings both ends share: TLS 1.2+, no resumption of any kind, no renegotiation.
UniqueSslCtx NewContext(const SSL_METHOD* method) {
  UniqueSslCtx ctx(SSL_CTX_new(method));
  if (!ctx) return nullptr;
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx.get(), kTls12Ciphers) != 1) {
    return nullptr;
  }
  SSL_CTX_set_options(ctx.get(),
                      SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // SSL_OP_NO_TICKET alone still lets a TLS 1.3 server issue stateful tickets; a count of zero
  // stops those too.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return ctx;
}

// Replaces chain building entirely: the only acceptable server is the one whose DER
// certificate we were given.
int VerifyPinnedCertificate(X509_STORE_CTX* store_ctx, void* arg) {
  // Points at the socket's own pinned_certificate_, which has to stay at the same address for as
  // long as the context can run a handshake.
  const std::string* pinned = static_cast<const std::string*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  bool match = false;
  if (leaf) {
    unsigned char* der = nullptr;
    // With a null |der| OpenSSL allocates the output itself, hence the free below. A failed
    // encoding gives a length of zero or less and counts as no match.
    int len = i2d_X509(leaf, &der);
    // The lengths are compared first, so the memory comparison cannot run past the end of either
    // buffer.
    match = len > 0 && static_cast<size_t>(len) == pinned->size() &&
            CRYPTO_memcmp(der, pinned->data(), pinned->size()) == 0;
    OPENSSL_free(der);
  }
  // SSL_get_verify_result() returns the value stored here, and DoHandshake() uses it to tell a
  // rejected certificate from other handshake failures.
  X509_STORE_CTX_set_error(store_ctx, match ? X509_V_OK : X509_V_ERR_CERT_REJECTED);
  return match ? 1 : 0;
}

// The engine for both roles; |Interface| is the public socket type it implements. Outgoing
// plaintext goes through SSL_write into wbio_, then send_buf_, then the transport. Incoming
// ciphertext goes from the transport through recv_buf_ into rbio_, where SSL_read or the handshake
// picks it up. Transport completions and posted retries meet in OnIOEvent(), which advances the
// waiting user operations. At most one handshake, one read and one write may be waiting at a time.
template <typename Interface>
class OpenSSLSocket : public Interface {
 public:
  // One receive buffer serves the whole life of the socket, because no second transport read
  // starts while one is outstanding.
  OpenSSLSocket(std::unique_ptr<StreamSocket> transport, bool is_server)
      : is_server_(is_server), transport_(std::move(transport)), weak_factory_(this) {
    recv_buf_ = base::MakeRefCounted<IOBuffer>(kTransportReadSize);
  }

  // Invalidating the weak pointers turns an already posted OnRetry() into a no-op. No SSL_shutdown
  // happens here, so the peer sees the stream end without a close_notify.
  ~OpenSSLSocket() override {
    weak_factory_.InvalidateWeakPtrs();
    // The transport goes first so none of its callbacks can reach a half-destroyed engine.
    transport_.reset();
  }

  // Has no return value: a failure is kept in setup_error_ and comes back from StartHandshake().
  void InitClient(const std::string& host_name, const SSLClientConfig& config) {
    UniqueSslCtx ctx = NewContext(TLS_client_method());
    if (!ctx) return SetupFailed("Cannot create TLS client context: ");
    // Copied into the member first, because the verify callback is given the member's address and
    // runs long after |config| may be gone.
    pinned_certificate_ = config.pinned_certificate;
    if (config.verification == SSLClientConfig::Verification::kPinnedCertificate) {
      if (pinned_certificate_.empty()) {
        LOG(ERROR) << "TLS client has no certificate to pin";
        setup_error_ = ERR_INVALID_ARGUMENT;
        return;
      }
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
      // This callback takes the place of OpenSSL's own verification, so issuer, validity dates and
      // host name play no part in pinned mode.
      SSL_CTX_set_cert_verify_callback(ctx.get(), &VerifyPinnedCertificate, &pinned_certificate_);
    } else {
      if (host_name.empty()) {
        LOG(ERROR) << "TLS client needs a host name to verify";
        setup_error_ = ERR_INVALID_ARGUMENT;
        return;
      }
      // An empty ca_file selects OpenSSL's default trust locations.
      int loaded = config.ca_file.empty()
                       ? SSL_CTX_set_default_verify_paths(ctx.get())
                       : SSL_CTX_load_verify_file(ctx.get(), config.ca_file.c_str());
      if (loaded != 1) {
        return SetupFailed("Cannot load trusted certificates from \"" + config.ca_file + "\": ");
      }
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }
    if (!CreateSsl(std::move(ctx))) return;

    // The server name extension carries DNS names and no address literals, so a literal is left
    // out. In pinned mode the host may also be empty, and then no name is sent.
    bool ip = IsIpLiteral(host_name);
    if (!host_name.empty() && !ip && SSL_set_tlsext_host_name(ssl_.get(), host_name.c_str()) != 1)
      return SetupFailed("Cannot set TLS server name: ");
    // The expected name becomes part of certificate verification itself, so a mismatch fails the
    // handshake like an untrusted issuer does. A literal is compared with the certificate's IP
    // address entries, a DNS name with its DNS names. The flag still lets "*.example.test" match
    // but refuses a partial label such as "x*.example.test".
    if (config.verification == SSLClientConfig::Verification::kVerifyHostName) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host_name.c_str())
                  : SSL_set1_host(ssl_.get(), host_name.c_str());
      if (ok != 1) return SetupFailed("Cannot set the host name to verify: ");
    }
    SSL_set_connect_state(ssl_.get());
  }

  // Like InitClient(), leaves any failure in setup_error_ for StartHandshake() to return.
  void InitServer(const std::string& certificate_der, EVP_PKEY* private_key) {
    UniqueSslCtx ctx = NewContext(TLS_server_method());
    if (!ctx) return SetupFailed("Cannot create TLS server context: ");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificate_der.data());
    UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size())));
    // d2i_X509 moves |p| past what it parsed, so |p| must end exactly at the end of the input. An
    // 800-byte certificate with one extra byte leaves |p| at 800 instead of 801 and is refused.
    if (!cert || p != reinterpret_cast<const unsigned char*>(certificate_der.data()) +
                          certificate_der.size()) {
      LOG(ERROR) << "TLS server certificate is not valid DER";
      setup_error_ = ERR_CERT_INVALID;
      return;
    }
    if (!private_key) {
      LOG(ERROR) << "TLS server has no private key";
      setup_error_ = ERR_INVALID_ARGUMENT;
      return;
    }
    // The certificate goes in before the key so that the two can be checked against each other.
    // The context takes its own references: |cert| may be freed on return, and the caller keeps
    // its reference to |private_key|.
    if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), private_key) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      return SetupFailed("Cannot install the TLS server credentials: ");
    }
    // The server asks for no client certificate.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (!CreateSsl(std::move(ctx))) return;
    SSL_set_accept_state(ssl_.get());
  }

  // StreamSocket.
  int Connect(const CompletionCallback& callback) override { return StartHandshake(callback); }

  // Waiting callbacks are dropped without being run. The flag makes later reads, writes and
  // transport events stop early, while state_ keeps its value.
  void Disconnect() override {
    disconnected_ = true;
    handshake_callback_.Reset();
    user_read_callback_.Reset();
    user_read_buf_ = nullptr;
    user_write_callback_.Reset();
    if (transport_) transport_->Disconnect();
  }

  // kDone is checked first: it is reached only through StartHandshake(), which requires a
  // transport, so the pointer is valid by the time it is used.
  bool IsConnected() const override {
    return state_ == State::kDone && !disconnected_ && transport_->IsConnected();
  }

  int GetPeerAddress(IPEndPoint* address) const override {
    return transport_->GetPeerAddress(address);
  }
  int GetLocalAddress(IPEndPoint* address) const override {
    return transport_->GetLocalAddress(address);
  }
  bool SetReceiveBufferSize(int32_t size) override {
    return transport_->SetReceiveBufferSize(size);
  }
  bool SetSendBufferSize(int32_t size) override { return transport_->SetSendBufferSize(size); }

  // The callback is stored only when the result is ERR_IO_PENDING; any other result is final and
  // the callback does not run for it. The buffer reference is kept so OnIOEvent() can decrypt
  // straight into it later.
  int Read(IOBuffer* buf, int buf_len, const CompletionCallback& callback) override {
    DCHECK(user_read_callback_.is_null());
    if (state_ != State::kDone || disconnected_) return ERR_SOCKET_NOT_CONNECTED;
    // A zero length is refused because a result of 0 already means that the peer closed in an
    // orderly way.
    if (buf_len <= 0) return ERR_INVALID_ARGUMENT;
    int rv = DoRead(buf, buf_len);
    if (rv == ERR_IO_PENDING) {
      user_read_buf_ = buf;
      user_read_len_ = buf_len;
      user_read_callback_ = callback;
    }
    // DoRead() may have flushed the last bytes of a waiting write. Its callback must not run
    // inside this call, so a posted task completes it.
    if (!user_write_callback_.is_null()) ScheduleRetry();
    return rv;
  }

  int Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback) override {
    DCHECK(user_write_callback_.is_null());
    if (state_ != State::kDone || disconnected_) return ERR_SOCKET_NOT_CONNECTED;
    if (buf_len <= 0) return ERR_INVALID_ARGUMENT;
    if (send_error_ != OK) return send_error_;
    ERR_clear_error();
    // The memory BIO grows to take the whole output, so a large buffer is encrypted in one call:
    // 100000 bytes become seven records of at most 16384 plaintext bytes.
    int written = SSL_write(ssl_.get(), buf->data(), buf_len);
    if (written <= 0) {
      LOG(WARNING) << "TLS write failed: " << OpenSslErrorText();
      return ERR_SSL_PROTOCOL_ERROR;
    }
    // If a read is waiting, this also keeps a transport read going for it. Ciphertext that arrives
    // at once is left in rbio_, and the retry below delivers it outside this call.
    PumpTransport(!user_read_callback_.is_null());
    if (!user_read_callback_.is_null()) ScheduleRetry();
    if (send_error_ != OK) return send_error_;
    if (AllSent()) return written;
    // The plaintext is already encrypted into our buffer; the caller waits until the
    // transport has taken it, which keeps at most one write's worth queued here.
    user_write_result_ = written;
    user_write_callback_ = callback;
    return ERR_IO_PENDING;
  }

  // |has_context| is separate from an empty |context| because TLS 1.2 derives different bytes for
  // "no context" and "empty context". Both ends must pass the same values to get the same output.
  int ExportKeyingMaterial(std::string_view label, bool has_context, std::string_view context,
                           uint8_t* out, size_t out_len) override {
    if (state_ != State::kDone) return ERR_SOCKET_NOT_CONNECTED;
    ERR_clear_error();
    int ok = SSL_export_keying_material(ssl_.get(), out, out_len, label.data(), label.size(),
                                        reinterpret_cast<const unsigned char*>(context.data()),
                                        context.size(), has_context ? 1 : 0);
    return ok == 1 ? OK : ERR_FAILED;
  }

 protected:
  // Shared by Connect() and the server's Handshake(). It works once per socket: leaving kIdle
  // makes a second call return ERR_FAILED. Setup errors are reported first, since ssl_ may be null
  // after one.
  int StartHandshake(const CompletionCallback& callback) {
    if (setup_error_ != OK) return setup_error_;
    if (state_ != State::kIdle || !ssl_) return ERR_FAILED;
    if (!transport_ || !transport_->IsConnected()) return ERR_SOCKET_NOT_CONNECTED;
    state_ = State::kHandshaking;
    int rv = DoHandshake();
    if (rv == ERR_IO_PENDING) handshake_callback_ = callback;
    return rv;
  }

 private:
  enum class State { kIdle, kHandshaking, kDone, kFailed };

  void SetupFailed(const std::string& what) {
    LOG(ERROR) << what << OpenSslErrorText();
    setup_error_ = ERR_FAILED;
  }

  bool CreateSsl(UniqueSslCtx ctx) {
    ctx_ = std::move(ctx);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) {
      SetupFailed("Cannot create TLS session: ");
      return false;
    }
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    if (!rbio || !wbio) {
      // BIO_free accepts null, so this cleans up whichever of the two was created.
      BIO_free(rbio);
      BIO_free(wbio);
      SetupFailed("Cannot create TLS buffers: ");
      return false;
    }
    // An empty input buffer means "wait for the transport", not end of stream.
    BIO_set_mem_eof_return(rbio, -1);
    BIO_set_mem_eof_return(wbio, -1);
    SSL_set_bio(ssl_.get(), rbio, wbio);  // The SSL object owns both from here.
    // Plain pointers into |ssl_|, valid for as long as it lives.
    rbio_ = rbio;
    wbio_ = wbio;
    return true;
  }

  // Runs OpenSSL until it finishes, fails or lacks input that the transport cannot supply at once.
  // StartHandshake() makes the first call and OnIOEvent() resumes it.
  int DoHandshake() {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_.get());
      if (r == 1) {
        state_ = State::kDone;
        // A send error here does not change the OK result; it stays in send_error_ and the next
        // Write() returns it.
        PumpTransport(false);  // The last flight of the handshake.
        return OK;
      }
      int err = SSL_get_error(ssl_.get(), r);
      if (err == SSL_ERROR_WANT_READ) {
        // Our own flight is flushed before input is requested, since the peer may need it to
        // answer. The errors below count only after OpenSSL has used up the buffered input, so
        // data that came before the end of the stream is still processed.
        if (PumpTransport(true)) continue;
        if (recv_error_ != OK) return HandshakeFailed(recv_error_);
        if (recv_eof_) return HandshakeFailed(ERR_CONNECTION_CLOSED);
        if (send_error_ != OK) return HandshakeFailed(send_error_);
        return ERR_IO_PENDING;
      }
      int rv = ERR_SSL_PROTOCOL_ERROR;
      // The result starts out as X509_V_OK, so a client that fails before checking a certificate
      // falls into the generic branch.
      long verify = SSL_get_verify_result(ssl_.get());
      if (!is_server_ && verify != X509_V_OK) {
        LOG(WARNING) << "TLS server certificate rejected: "
                     << X509_verify_cert_error_string(verify);
        rv = ERR_CERT_INVALID;
      } else {
        LOG(WARNING) << "TLS handshake failed: " << OpenSslErrorText();
      }
      PumpTransport(false);  // Best effort: let the peer see our alert.
      return HandshakeFailed(rv);
    }
  }

  // kFailed is final: StartHandshake(), Read() and Write() all refuse to go on from it.
  int HandshakeFailed(int rv) {
    state_ = State::kFailed;
    return rv;
  }

  // Shared by Read() and OnIOEvent(). It first decrypts what is buffered and asks the transport
  // for more only when OpenSSL runs dry, so a transport error surfaces after the data received
  // before it.
  int DoRead(IOBuffer* buf, int buf_len) {
    for (;;) {
      ERR_clear_error();
      int r = SSL_read(ssl_.get(), buf->data(), buf_len);
      if (r > 0) {
        // A TLS 1.3 key update request, for example, calls for a reply.
        PumpTransport(false);  // Anything the read made OpenSSL answer.
        return r;
      }
      int err = SSL_get_error(ssl_.get(), r);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;  // Orderly close_notify.
      if (err != SSL_ERROR_WANT_READ) {
        LOG(WARNING) << "TLS read failed: " << OpenSslErrorText();
        return ERR_SSL_PROTOCOL_ERROR;
      }
      if (PumpTransport(true)) continue;
      if (recv_error_ != OK) return recv_error_;
      // End of stream without close_notify: the data may have been cut short.
      if (recv_eof_) return ERR_CONNECTION_CLOSED;
      return ERR_IO_PENDING;
    }
  }

  // Ciphertext can wait in three places: in wbio_, in the chunk in send_buf_, or inside a
  // transport write. A failed write also empties send_buf_, so callers check send_error_ before
  // trusting this.
  bool AllSent() const { return !send_pending_ && !send_buf_ && BIO_ctrl_pending(wbio_) == 0; }

  // Moves ciphertext between the BIOs and the transport. Writes are flushed as far as the
  // transport takes them at once; when |want_data| one transport read is started (if none
  // is outstanding). Returns true when new ciphertext arrived synchronously. Never runs
  // user callbacks.
  bool PumpTransport(bool want_data) {
    // Each pass offers the rest of the current chunk or takes a new one from wbio_. If the
    // transport accepts 7 bytes at a time, a 20-byte chunk goes out as 7, 7 and 6. The unretained
    // pointers are valid because the destructor destroys the transport first.
    while (send_error_ == OK && !send_pending_) {
      if (!send_buf_) {
        size_t pending = BIO_ctrl_pending(wbio_);
        if (pending == 0) break;
        size_t n = std::min(pending, kTransportWriteChunk);
        auto chunk = base::MakeRefCounted<IOBuffer>(n);
        int got = BIO_read(wbio_, chunk->data(), static_cast<int>(n));
        DCHECK(got == static_cast<int>(n));
        send_buf_ = base::MakeRefCounted<DrainableIOBuffer>(chunk, n);
      }
      int rv = transport_->Write(
          send_buf_.get(), static_cast<int>(send_buf_->BytesRemaining()),
          base::Bind(&OpenSSLSocket::OnTransportWriteDone, base::Unretained(this)));
      if (rv == ERR_IO_PENDING) {
        send_pending_ = true;
        break;
      }
      HandleWriteResult(rv);
    }

    // End of stream and read errors are permanent, so no further transport read starts after
    // either.
    if (!want_data || recv_pending_ || recv_eof_ || recv_error_ != OK) return false;
    int rv =
        transport_->Read(recv_buf_.get(), static_cast<int>(kTransportReadSize),
                         base::Bind(&OpenSSLSocket::OnTransportReadDone, base::Unretained(this)));
    if (rv == ERR_IO_PENDING) {
      recv_pending_ = true;
      return false;
    }
    return HandleReadResult(rv);
  }

  // A result of 0 is turned into an error, as otherwise the pump loop would offer the same bytes
  // forever. Errors stick and end all further sending.
  void HandleWriteResult(int rv) {
    if (rv <= 0) {
      send_error_ = rv == 0 ? ERR_CONNECTION_CLOSED : rv;
      send_buf_ = nullptr;
      return;
    }
    send_buf_->DidConsume(static_cast<size_t>(rv));
    if (send_buf_->BytesRemaining() == 0) send_buf_ = nullptr;
  }

  bool HandleReadResult(int rv) {
    if (rv > 0) {
      // The bytes are copied into the BIO, which frees recv_buf_ for the next read at once.
      int put = BIO_write(rbio_, recv_buf_->data(), rv);
      DCHECK(put == rv);
      return true;
    }
    if (rv == 0)
      recv_eof_ = true;
    else
      recv_error_ = rv;
    // The end of the stream is news too: whoever waits must learn of it.
    return false;
  }

  // The pending flag is cleared first so that OnIOEvent() can start the next transport read. The
  // return value is not needed, as OnIOEvent() runs in each case.
  void OnTransportReadDone(int rv) {
    recv_pending_ = false;
    HandleReadResult(rv);
    OnIOEvent();
  }

  void OnTransportWriteDone(int rv) {
    send_pending_ = false;
    HandleWriteResult(rv);
    OnIOEvent();
  }

  // Finishes a waiting operation from the message loop instead of inside Read() or Write(). The
  // flag merges several requests into one task.
  void ScheduleRetry() {
    if (retry_scheduled_) return;
    base::MessageLoop* loop = base::MessageLoop::current();
    if (!loop) return;
    retry_scheduled_ = true;
    loop->PostTask("net::SSLSocket::OnIOEvent",
                   base::Bind(&OpenSSLSocket::OnRetry, weak_factory_.GetWeakPtr()));
  }

  void OnRetry() {
    // Cleared before the event runs, so user callbacks can schedule another retry.
    retry_scheduled_ = false;
    OnIOEvent();
  }

  // Progress on the transport: advance whatever the user is waiting for. Each user
  // callback may destroy us, so the weak pointer is checked after every one.
  void OnIOEvent() {
    if (disconnected_) return;
    base::WeakPtr<OpenSSLSocket> self = weak_factory_.GetWeakPtr();
    if (state_ == State::kHandshaking) {
      int rv = DoHandshake();
      if (rv != ERR_IO_PENDING && !handshake_callback_.is_null())
        base::ResetAndRun(handshake_callback_, rv);
      // Nothing may touch members after the handshake callback, which may have destroyed this
      // object.
      return;
    }
    if (state_ != State::kDone) return;

    if (!user_read_callback_.is_null()) {
      int rv = DoRead(user_read_buf_.get(), user_read_len_);
      if (rv != ERR_IO_PENDING) {
        // Released before the callback, which may start a new Read() that stores its own buffer
        // here.
        user_read_buf_ = nullptr;
        base::ResetAndRun(user_read_callback_, rv);
        if (!self) return;
      }
    }
    // The callback is looked at again, because the one just run may have started another read.
    PumpTransport(!user_read_callback_.is_null());
    if (!user_write_callback_.is_null()) {
      // The error comes first, because AllSent() can be true after a failed write has dropped its
      // chunk.
      if (send_error_ != OK) {
        base::ResetAndRun(user_write_callback_, send_error_);
      } else if (AllSent()) {
        base::ResetAndRun(user_write_callback_, user_write_result_);
      }
    }
  }

  const bool is_server_;
  // Set by InitClient() or InitServer(); anything but OK makes the handshake return it without
  // touching the transport.
  int setup_error_ = OK;
  State state_ = State::kIdle;
  bool disconnected_ = false;
  std::string pinned_certificate_;

  UniqueSslCtx ctx_;
  UniqueSsl ssl_;
  BIO* rbio_ = nullptr;  // Owned by |ssl_|: ciphertext from the transport.
  BIO* wbio_ = nullptr;  // Owned by |ssl_|: ciphertext for the transport.

  scoped_refptr<IOBuffer> recv_buf_;
  bool recv_pending_ = false;
  bool recv_eof_ = false;
  int recv_error_ = OK;

  // The chunk being sent; null when the next one has to be taken from wbio_.
  scoped_refptr<DrainableIOBuffer> send_buf_;
  bool send_pending_ = false;
  int send_error_ = OK;

  CompletionCallback handshake_callback_;
  scoped_refptr<IOBuffer> user_read_buf_;
  int user_read_len_ = 0;
  CompletionCallback user_read_callback_;
  // Plaintext byte count to report once the ciphertext of the waiting write has left.
  int user_write_result_ = 0;
  CompletionCallback user_write_callback_;
  bool retry_scheduled_ = false;

  std::unique_ptr<StreamSocket> transport_;
  // Declared last so that it is destroyed before the other members.
  base::WeakPtrFactory<OpenSSLSocket> weak_factory_;
};

// Adds the server's entry point, which leads to the same StartHandshake() as Connect().
class OpenSSLServerSocket final : public OpenSSLSocket<SSLServerSocket> {
 public:
  explicit OpenSSLServerSocket(std::unique_ptr<StreamSocket> transport)
      : OpenSSLSocket(std::move(transport), true) {}
  int Handshake(const CompletionCallback& callback) override { return StartHandshake(callback); }
};

}  // namespace

// Returns a socket even when setup failed; the error then comes from Connect().
std::unique_ptr<SSLClientSocket> CreateSSLClientSocket(std::unique_ptr<StreamSocket> transport,
                                                       const std::string& host_name, uint16_t port,
                                                       const SSLClientConfig& config) {
  auto socket = std::make_unique<OpenSSLSocket<SSLClientSocket>>(std::move(transport), false);
  socket->InitClient(host_name, config);
  return socket;
}

// As with the client, setup errors are delivered by Handshake() and not by a null result.
std::unique_ptr<SSLServerSocket> CreateSSLServerSocket(std::unique_ptr<StreamSocket> transport,
                                                       const std::string& certificate_der,
                                                       EVP_PKEY* private_key) {
  auto socket = std::make_unique<OpenSSLServerSocket>(std::move(transport));
  socket->InitServer(certificate_der, private_key);
  return socket;
}

}  // namespace net
