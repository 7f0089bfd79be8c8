// An X.509 certificate held as parsed OpenSSL object plus its exact DER bytes.
#ifndef NET_X509_CERTIFICATE_H_
#define NET_X509_CERTIFICATE_H_

#include <openssl/types.h>

#include <memory>
#include <string>

namespace net {

class X509Certificate {
 public:
  // Null unless |der| is exactly one well-formed DER certificate (no trailing bytes).
  static std::unique_ptr<X509Certificate> CreateFromBytes(const std::string& der);

  ~X509Certificate();
  X509Certificate(const X509Certificate&) = delete;
  X509Certificate& operator=(const X509Certificate&) = delete;

  const std::string& der() const { return der_; }
  X509* os_cert() const { return cert_; }

 private:
  X509Certificate(X509* cert, std::string der);

  X509* cert_;  // Owned.
  std::string der_;
};

}  // namespace net

#endif  // NET_X509_CERTIFICATE_H_
