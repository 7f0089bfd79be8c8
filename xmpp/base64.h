// Base64 with the standard alphabet and padding (RFC 4648), over GLib.
#ifndef XMPP_BASE64_H_
#define XMPP_BASE64_H_

#include <string>
#include <string_view>

namespace xmpp {

std::string Base64Encode(std::string_view data);
// Strict: whitespace (line breaks from the sender) is skipped; any other byte outside
// the alphabet, a length that is not a multiple of four, or misplaced padding makes it
// return false and leave |out| empty.
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace xmpp

#endif  // XMPP_BASE64_H_
