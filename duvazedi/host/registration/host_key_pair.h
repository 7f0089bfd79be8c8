// The host's RSA key: the public key and signature that register the host with the
// directory, and the self-signed certificate and private key that secure its channels.
//
// Used on the network thread; not thread-safe. A fresh key is generated for every
// connection attempt, so no key is ever stored.
#ifndef DUVAZEDI_HOST_REGISTRATION_HOST_KEY_PAIR_H_
#define DUVAZEDI_HOST_REGISTRATION_HOST_KEY_PAIR_H_

#include <memory>
#include <string>

namespace crypto {
class RSAPrivateKey;
}

namespace duvazedi {

class HostKeyPair {
 public:
  HostKeyPair();
  HostKeyPair(const HostKeyPair&) = delete;
  HostKeyPair& operator=(const HostKeyPair&) = delete;
  ~HostKeyPair();

  // Creates a new 2048-bit RSA key, replacing any previous one. On failure the pair has
  // no key and false is returned; the caller must not register without one.
  bool Generate();

  bool has_key() const { return key_ != nullptr; }

  // Base64 of the DER SubjectPublicKeyInfo of the public key; empty without a key.
  std::string GetPublicKey() const;

  // Base64 (standard alphabet, padded) of the RSASSA-PKCS1-v1_5 SHA-1 signature of
  // |message|, big-endian as the directory verifies it; empty without a key or on a
  // library failure.
  std::string GetSignature(const std::string& message) const;

  // A self-signed DER certificate for the key, subject "CN=zevodederi", valid from now
  // for one day, signed with SHA-256. Requires a key; failure is fatal.
  std::string GenerateCertificate() const;

  // An independent copy of the private key for a component that outlives this pair (the
  // authenticator factory); null without a key.
  std::unique_ptr<crypto::RSAPrivateKey> CopyPrivateKey() const;

  // The key itself, owned by this pair; null without a key.
  const crypto::RSAPrivateKey* private_key() const { return key_.get(); }

 private:
  std::unique_ptr<crypto::RSAPrivateKey> key_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_REGISTRATION_HOST_KEY_PAIR_H_
