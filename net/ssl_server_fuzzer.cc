// Feeds a TLS server socket what a hostile client might send: arbitrary bytes, or a real
// ClientHello with bytes changed, cut into arbitrary pieces, then the end of the stream.
// The handshake must always finish (nothing may wait forever) and must never succeed.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/message_loop.h"
#include "net/net_errors.h"
#include "net/ssl_socket.h"
#include "net/testing/in_memory_socket.h"

namespace {

struct Credentials {
  EVP_PKEY* key = nullptr;
  std::string der;
};

const Credentials& GetCredentials() {
  // Built once and kept for the whole process, since the server sockets refer to the key without
  // copying it.
  static const Credentials* credentials = [] {
    auto* c = new Credentials;
    c->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("zevodederi"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, c->key);
    if (!c->key || X509_sign(cert, c->key, EVP_sha256()) <= 0) __builtin_trap();
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    c->der.assign(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    X509_free(cert);
    return c;
  }();
  return *credentials;
}

const std::string& RealClientHello() {
  static const std::string* hello = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, rbio, wbio);
    SSL_set_connect_state(ssl);
    // With nothing to read, the handshake writes its ClientHello to wbio and stops, so its failing
    // result is expected. The bytes must be copied out before SSL_free, which also frees both
    // BIOs.
    SSL_do_handshake(ssl);
    auto* out = new std::string(BIO_ctrl_pending(wbio), '\0');
    BIO_read(wbio, out->data(), static_cast<int>(out->size()));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return out;
  }();
  return *hello;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes steer the run: the low bit of one picks the mode, the other sets the piece
  // size.
  std::string noise(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string input;
  if (data[0] & 1) {
    // A real ClientHello with some bytes replaced, so parsing goes deep.
    input = RealClientHello();
    // Noise is used in pairs, position then value; an odd last byte is ignored. In a 200-byte
    // hello, a position byte of 10 hits offset 310 % 200 = 110.
    for (size_t i = 0; i + 1 < noise.size(); i += 2)
      input[static_cast<unsigned char>(noise[i]) * 31u % input.size()] = noise[i + 1];
  } else {
    input = noise;
  }

  base::MessageLoop loop;
  auto [ours, theirs] = net::InMemoryStreamSocket::CreatePair();
  net::InMemoryStreamSocket* transport = ours.get();
  const Credentials& credentials = GetCredentials();
  std::unique_ptr<net::SSLServerSocket> server =
      net::CreateSSLServerSocket(std::move(ours), credentials.der, credentials.key);
  bool done = false;
  // The lambda may capture result during its own initialisation because Handshake never runs the
  // callback from inside the call.
  int result = server->Handshake([&](int rv) {
    done = true;
    result = rv;
  });
  if (result != net::ERR_IO_PENDING) done = true;

  // Gives 1 to 64 bytes: a value of 130 gives 3, so 10 bytes arrive as 3, 3, 3 and 1.
  size_t piece = 1 + data[1] % 64;
  for (size_t pos = 0; pos < input.size(); pos += piece)
    transport->AppendInput(input.substr(pos, piece));
  // Without the end of stream, a truncated ClientHello would leave the handshake pending and trip
  // the check below.
  transport->CloseInput(0);
  loop.RunUntilIdle();
  if (!done || result == net::OK) __builtin_trap();
  return 0;
}
