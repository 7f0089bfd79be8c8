// Self-signed X.509 certificates, used where the peer already knows which certificate to
// expect (it learns it over an authenticated path), so no issuer needs to vouch for it.
#ifndef CRYPTO_SELF_SIGNED_CERT_H_
#define CRYPTO_SELF_SIGNED_CERT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/rsa_signature.h"

namespace crypto {

class RSAPrivateKey;

// Makes a DER X.509 v3 certificate for |key|, subject and issuer "CN=<common_name>",
// valid from now for |lifetime_seconds|, with a random positive 64-bit serial number,
// signed by |key| with |hash|. False (and |der| cleared) on failure, including an empty
// common name or a lifetime that is not positive.
bool CreateSelfSignedCert(const RSAPrivateKey& key, SignatureHash hash,
                          std::string_view common_name, int64_t lifetime_seconds, std::string* der);

}  // namespace crypto

#endif  // CRYPTO_SELF_SIGNED_CERT_H_
