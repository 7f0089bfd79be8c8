// The host's credentials for the authentication tests, fuzzers and benchmarks.
#ifndef DUVAZEDI_PROTOCOL_AUTH_TESTING_AUTH_TEST_UTIL_H_
#define DUVAZEDI_PROTOCOL_AUTH_TESTING_AUTH_TEST_UTIL_H_

#include <memory>
#include <string>

#include "base/logging.h"
#include "crypto/rsa_private_key.h"
#include "crypto/self_signed_cert.h"

namespace duvazedi {
namespace protocol {
namespace test {

// An RSA host key and its self-signed certificate, made once per program; without them
// nothing that needs a host can run, so failing to make them is fatal.
struct HostCredentials {
  std::unique_ptr<crypto::RSAPrivateKey> key;
  std::string cert;

  static const HostCredentials& Get() {
    static const HostCredentials* credentials = [] {
      auto* c = new HostCredentials;
      c->key = crypto::RSAPrivateKey::Create(2048);
      CHECK(c->key);
      CHECK(crypto::CreateSelfSignedCert(*c->key, crypto::SignatureHash::kSha256, "zevodederi",
                                         86400, &c->cert));
      return c;
    }();
    return *credentials;
  }
};

}  // namespace test
}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_TESTING_AUTH_TEST_UTIL_H_
