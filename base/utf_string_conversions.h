// UTF-8 <-> UTF-16 for the texts the web page localises (stored as UTF-16) and the
// toolkits and protocols that speak UTF-8. Malformed input never fails: each ill-formed
// sequence (a lone surrogate, a stray or truncated UTF-8 byte, an overlong or out-of-range
// form) becomes U+FFFD, so a bad translation shows as a visible mark instead of losing
// the rest of the text.
#ifndef BASE_UTF_STRING_CONVERSIONS_H_
#define BASE_UTF_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

namespace base {

std::string UTF16ToUTF8(std::u16string_view utf16);
std::u16string UTF8ToUTF16(std::string_view utf8);

// |utf8| with every ill-formed sequence replaced by U+FFFD; well-formed text unchanged.
std::string MendUTF8(std::string_view utf8);
// The longest start of |utf8| of at most |max_bytes| bytes that does not cut a character
// in two, so that well-formed text stays well-formed.
std::string_view UTF8Prefix(std::string_view utf8, size_t max_bytes);

}  // namespace base

#endif  // BASE_UTF_STRING_CONVERSIONS_H_
