// Test helpers for TLS: keys and certificates made on the spot.
#ifndef NET_TESTING_SSL_TEST_UTIL_H_
#define NET_TESTING_SSL_TEST_UTIL_H_

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace net {
namespace test {

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using UniqueEvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

struct TestCredentials {
  UniqueEvpPkey key;
  std::string der;  // The certificate.
  std::string pem;  // The certificate, PEM.
};

struct CertificateOptions {
  std::string common_name = "zevodederi";
  std::vector<std::string> dns_names;  // subjectAltName DNS entries.
  bool is_ca = false;
  bool rsa = false;  // RSA-2048 instead of P-256 (slower; what the host really uses).
};

// Self-signed when |issuer| is null, else signed by |issuer|. Valid for one day. Fails the
// calling test (and returns empty credentials) if OpenSSL refuses.
TestCredentials MakeCertificate(const CertificateOptions& options,
                                const TestCredentials* issuer = nullptr);

}  // namespace test
}  // namespace net

#endif  // NET_TESTING_SSL_TEST_UTIL_H_
