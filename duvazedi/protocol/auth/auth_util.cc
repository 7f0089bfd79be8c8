/*
 * Builds the token from a JID and access code, and verifies one by computing it afresh and
 * comparing the text, so a peer's token is never decoded.
 */
#include "duvazedi/protocol/auth/auth_util.h"

#include <openssl/crypto.h>

#include "base/logging.h"
#include "crypto/sha2.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace protocol {

std::string GenerateSupportAuthToken(const std::string& jid, const std::string& access_code) {
  std::string digest = crypto::SHA256HashString(jid + " " + access_code);
  std::string token = xmpp::Base64Encode(digest);
  CHECK(!token.empty()) << "Failed to encode auth token";
  return token;
}

bool VerifySupportAuthToken(const std::string& jid, const std::string& access_code,
                            const std::string& token) {
  std::string expected = GenerateSupportAuthToken(jid, access_code);
  // The sizes must match first, because CRYPTO_memcmp reads expected.size() bytes from both
  // buffers.
  return token.size() == expected.size() &&
         CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

}  // namespace protocol
}  // namespace duvazedi
