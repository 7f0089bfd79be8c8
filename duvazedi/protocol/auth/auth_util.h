// The version-1 support token: proof of the access code bound to the client's JID.
#ifndef DUVAZEDI_PROTOCOL_AUTH_AUTH_UTIL_H_
#define DUVAZEDI_PROTOCOL_AUTH_AUTH_UTIL_H_

#include <string>

namespace duvazedi {
namespace protocol {

// Base64 of SHA-256 over |jid|, one space and |access_code|.
std::string GenerateSupportAuthToken(const std::string& jid, const std::string& access_code);

// True when |token| is GenerateSupportAuthToken(|jid|, |access_code|); the comparison
// takes the same time wherever the two differ.
bool VerifySupportAuthToken(const std::string& jid, const std::string& access_code,
                            const std::string& token);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_AUTH_UTIL_H_
