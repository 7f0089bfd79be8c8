/*
 * Parses DER into an OpenSSL certificate and keeps it with the bytes it came from, both for the
 * life of one object.
 */
#include "net/x509_certificate.h"

#include <openssl/x509.h>

#include <utility>

namespace net {

std::unique_ptr<X509Certificate> X509Certificate::CreateFromBytes(const std::string& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  // d2i_X509 moves p past what it consumed, so stopping short of end reveals trailing bytes.
  if (p != end) {
    X509_free(cert);
    return nullptr;
  }
  return std::unique_ptr<X509Certificate>(new X509Certificate(cert, der));
}

X509Certificate::X509Certificate(X509* cert, std::string der) : cert_(cert), der_(std::move(der)) {}

X509Certificate::~X509Certificate() { X509_free(cert_); }

}  // namespace net
