// The version-2 authentication methods: SPAKE2 with the shared secret used as it is
// ("spake2_plain") or first hashed with HMAC-SHA256 keyed by a tag ("spake2_hmac").
#ifndef DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATION_METHOD_H_
#define DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATION_METHOD_H_

#include <string>

namespace duvazedi {
namespace protocol {

class AuthenticationMethod {
 public:
  enum HashFunction {
    NONE = 0,
    HMAC_SHA256 = 1,
  };

  static AuthenticationMethod Invalid();
  static AuthenticationMethod Spake2(HashFunction hash_function);
  // Invalid for any name but "spake2_plain" and "spake2_hmac".
  static AuthenticationMethod FromString(const std::string& value);

  // NONE: |shared_secret| itself; HMAC_SHA256: HMAC-SHA256(key = |tag|, |shared_secret|).
  static std::string ApplyHashFunction(HashFunction hash_function, const std::string& tag,
                                       const std::string& shared_secret);

  bool is_valid() const { return !invalid_; }
  HashFunction hash_function() const;
  // The method's name; "invalid" for an invalid method.
  std::string ToString() const;

  // Equal when both are invalid, or both valid with the same hash function.
  bool operator==(const AuthenticationMethod& other) const;

 private:
  AuthenticationMethod();
  explicit AuthenticationMethod(HashFunction hash_function);

  bool invalid_;
  HashFunction hash_function_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATION_METHOD_H_
