// HMAC with a key set once. Not thread-safe; cheap to make one per use.
#ifndef CRYPTO_HMAC_H_
#define CRYPTO_HMAC_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

class HMAC {
 public:
  enum HashAlgorithm {
    SHA256,
  };

  explicit HMAC(HashAlgorithm hash_alg);
  HMAC(const HMAC&) = delete;
  HMAC& operator=(const HMAC&) = delete;
  // Wipes the key.
  ~HMAC();

  // Bytes of a full digest (32 for SHA256).
  size_t DigestLength() const;

  // Sets the key (any length, including empty). Call once, before Sign or Verify.
  [[nodiscard]] bool Init(std::string_view key);

  // Writes the first |digest_length| bytes (at most DigestLength()) of HMAC(key, data).
  // False if Init has not succeeded or the length is out of range.
  [[nodiscard]] bool Sign(std::string_view data, unsigned char* digest, size_t digest_length) const;

  // True when |digest| is the full HMAC of |data|, compared in constant time.
  [[nodiscard]] bool Verify(std::string_view data, std::string_view digest) const;

 private:
  HashAlgorithm hash_alg_;
  bool initialized_ = false;
  std::string key_;
};

// HMAC-SHA256(key, data), 32 bytes; empty only if the library fails.
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace crypto

#endif  // CRYPTO_HMAC_H_
