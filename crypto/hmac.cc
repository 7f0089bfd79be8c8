/*
 * Computes and checks keyed digests with OpenSSL's one-shot HMAC call, over a key copied in by
 * Init. Sign does the work and hands back a prefix of the digest; Verify recomputes through Sign
 * and compares the whole. HmacSha256 runs construction, Init and Sign in order for a single
 * message.
 */
#include "crypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/secure_util.h"

namespace crypto {

namespace {

const EVP_MD* Digest(HMAC::HashAlgorithm alg) {
  switch (alg) {
    case HMAC::SHA256:
      return EVP_sha256();
  }
  return nullptr;
}

}  // namespace

HMAC::HMAC(HashAlgorithm hash_alg) : hash_alg_(hash_alg) {}

HMAC::~HMAC() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

size_t HMAC::DigestLength() const { return EVP_MD_get_size(Digest(hash_alg_)); }

bool HMAC::Init(std::string_view key) {
  // A second Init is refused, so the key cannot change once set.
  if (initialized_ || !Digest(hash_alg_)) return false;
  key_.assign(key.data(), key.size());
  initialized_ = true;
  return true;
}

bool HMAC::Sign(std::string_view data, unsigned char* digest, size_t digest_length) const {
  if (!initialized_ || digest_length > DigestLength()) return false;
  // OpenSSL writes the whole digest, so it lands here first and only the requested prefix is
  // copied out, such as 16 of 32 bytes.
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int full_length = 0;
  // A null key pointer would make OpenSSL reuse a previous key; an empty key must be "".
  const unsigned char* key = reinterpret_cast<const unsigned char*>(key_.data());
  if (!::HMAC(Digest(hash_alg_), key, static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), full,
              &full_length)) {
    return false;
  }
  std::copy(full, full + digest_length, digest);
  OPENSSL_cleanse(full, sizeof(full));
  return true;
}

bool HMAC::Verify(std::string_view data, std::string_view digest) const {
  // Sign accepts shorter lengths, so without this check a bare prefix of the digest would verify.
  if (digest.size() != DigestLength()) return false;
  unsigned char computed[EVP_MAX_MD_SIZE];
  if (!Sign(data, computed, digest.size())) return false;
  return SecureMemEqual(computed, digest.data(), digest.size());
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  HMAC hmac(HMAC::SHA256);
  std::string out(hmac.DigestLength(), '\0');
  if (!hmac.Init(key) ||
      !hmac.Sign(data, reinterpret_cast<unsigned char*>(out.data()), out.size())) {
    return std::string();
  }
  return out;
}

}  // namespace crypto
