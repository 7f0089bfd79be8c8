// An RSA private key held in OpenSSL, with the DER encodings the host exchanges.
#ifndef CRYPTO_RSA_PRIVATE_KEY_H_
#define CRYPTO_RSA_PRIVATE_KEY_H_

#include <memory>
#include <string>
#include <string_view>

#include "crypto/openssl_util.h"

namespace crypto {

class RSAPrivateKey {
 public:
  RSAPrivateKey(const RSAPrivateKey&) = delete;
  RSAPrivateKey& operator=(const RSAPrivateKey&) = delete;
  ~RSAPrivateKey();

  // A new key of |num_bits| bits (public exponent 65537); null on failure.
  static std::unique_ptr<RSAPrivateKey> Create(int num_bits);

  // Parses a DER PKCS #8 PrivateKeyInfo holding an RSA key; null if it is malformed, has
  // trailing bytes or holds another kind of key.
  static std::unique_ptr<RSAPrivateKey> CreateFromPrivateKeyInfo(std::string_view der);

  // Takes ownership of an RSA EVP_PKEY; null if |key| is null or not RSA.
  static std::unique_ptr<RSAPrivateKey> CreateFromKey(ScopedEVP_PKEY key);

  // An independent copy of the same key.
  std::unique_ptr<RSAPrivateKey> Copy() const;

  // DER PKCS #8 PrivateKeyInfo. The result is secret: never log it.
  bool ExportPrivateKey(std::string* der) const;

  // DER X.509 SubjectPublicKeyInfo of the public half.
  bool ExportPublicKey(std::string* der) const;

  // Size of the modulus in bits.
  int bits() const;

  // The OpenSSL key, owned by this object (e.g. to install it into an SSL_CTX, which
  // takes its own reference).
  EVP_PKEY* key() const { return key_.get(); }

 private:
  explicit RSAPrivateKey(ScopedEVP_PKEY key);

  ScopedEVP_PKEY key_;
};

}  // namespace crypto

#endif  // CRYPTO_RSA_PRIVATE_KEY_H_
