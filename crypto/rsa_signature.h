// RSASSA-PKCS1-v1_5 signatures (RFC 8017), as the directory service and TLS peers check
// them. The signature bytes are big-endian, as the RFC encodes them.
#ifndef CRYPTO_RSA_SIGNATURE_H_
#define CRYPTO_RSA_SIGNATURE_H_

#include <openssl/types.h>

#include <string>
#include <string_view>

namespace crypto {

class RSAPrivateKey;

enum class SignatureHash {
  kSha1,
  kSha256,
};

// The OpenSSL digest for |hash|.
const EVP_MD* EvpDigest(SignatureHash hash);

// Hashes |data| with |hash| and signs it with |key|. False (and |signature| cleared) on a
// library failure.
bool SignPkcs1v15(const RSAPrivateKey& key, SignatureHash hash, std::string_view data,
                  std::string* signature);

// True when |public_key_info| is the DER SubjectPublicKeyInfo of an RSA key, with no
// bytes after it.
bool IsRsaPublicKeyInfo(std::string_view public_key_info);

// True when |signature| is a valid signature of |data| by the RSA key whose DER
// SubjectPublicKeyInfo is |public_key_info|. Malformed keys or signatures give false.
bool VerifyPkcs1v15(std::string_view public_key_info, SignatureHash hash, std::string_view data,
                    std::string_view signature);

}  // namespace crypto

#endif  // CRYPTO_RSA_SIGNATURE_H_
