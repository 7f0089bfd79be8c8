/*
 * Converts between SPAKE2 method names and values, and prepares the shared secret for the chosen
 * method. An unknown name gives the invalid value and not an error, so callers must test
 * is_valid() before asking for the hash function. ApplyHashFunction is static and works without a
 * method object.
 */
#include "duvazedi/protocol/auth/authentication_method.h"

#include "base/logging.h"
#include "crypto/hmac.h"

namespace duvazedi {
namespace protocol {
namespace {

constexpr char kSpake2PlainName[] = "spake2_plain";
constexpr char kSpake2HmacName[] = "spake2_hmac";

}  // namespace

AuthenticationMethod AuthenticationMethod::Invalid() { return AuthenticationMethod(); }

AuthenticationMethod AuthenticationMethod::Spake2(HashFunction hash_function) {
  return AuthenticationMethod(hash_function);
}

AuthenticationMethod AuthenticationMethod::FromString(const std::string& value) {
  if (value == kSpake2PlainName) return Spake2(NONE);
  if (value == kSpake2HmacName) return Spake2(HMAC_SHA256);
  return Invalid();
}

std::string AuthenticationMethod::ApplyHashFunction(HashFunction hash_function,
                                                    const std::string& tag,
                                                    const std::string& shared_secret) {
  switch (hash_function) {
    case NONE:
      return shared_secret;
    case HMAC_SHA256: {
      crypto::HMAC hmac(crypto::HMAC::SHA256);
      unsigned char digest[32];
      CHECK(hmac.DigestLength() == sizeof(digest));
      bool initialized = hmac.Init(tag);
      CHECK(initialized) << "HMAC::Init failed";
      bool signed_ok = hmac.Sign(shared_secret, digest, sizeof(digest));
      CHECK(signed_ok) << "HMAC::Sign failed";
      // The result is 32 raw bytes that may include zeros, so the length is passed explicitly.
      return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
    }
  }
  NOTREACHED();
  return shared_secret;
}

// NONE is only a filler here; the other methods look at invalid_ first.
AuthenticationMethod::AuthenticationMethod() : invalid_(true), hash_function_(NONE) {}

AuthenticationMethod::AuthenticationMethod(HashFunction hash_function)
    : invalid_(false), hash_function_(hash_function) {}

AuthenticationMethod::HashFunction AuthenticationMethod::hash_function() const {
  DCHECK(is_valid());
  return hash_function_;
}

// FromString reverses this for invalid methods too, since "invalid" matches neither known name.
std::string AuthenticationMethod::ToString() const {
  if (invalid_) return "invalid";
  return hash_function_ == NONE ? kSpake2PlainName : kSpake2HmacName;
}

bool AuthenticationMethod::operator==(const AuthenticationMethod& other) const {
  // Invalid() and Spake2(NONE) hold the same hash_function_, so comparing that alone would make
  // them equal.
  if (invalid_ || other.invalid_) return invalid_ == other.invalid_;
  return hash_function_ == other.hash_function_;
}

}  // namespace protocol
}  // namespace duvazedi
