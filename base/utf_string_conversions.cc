#include "base/utf_string_conversions.h"

#include <cstdint>

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // The lead byte takes the top 4 bits and each following byte takes 6: U+20AC becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUTF16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // Leaves 20 bits, 10 for each surrogate: U+1F600 becomes 0xF600, which splits into D83D and
    // DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes the code point at |*i| and advances past it; an ill-formed sequence yields
// U+FFFD and advances past its longest valid-looking prefix (at least one byte).
char32_t DecodeUTF8(std::string_view in, size_t* i) {
  const uint8_t lead = static_cast<uint8_t>(in[*i]);
  ++*i;
  if (lead < 0x80) return lead;
  int length;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and leads above F4 only values beyond U+10FFFF, so
  // all of these fall through to the replacement.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < length; ++k) {
    // The byte that breaks the sequence is not consumed, so it is decoded afresh: E2 82 'z' gives
    // U+FFFD and then 'z'.
    if (*i >= in.size() || !IsContinuation(static_cast<uint8_t>(in[*i]))) return kReplacement;
    c = (c << 6) | (static_cast<uint8_t>(in[*i]) & 0x3F);
    ++*i;
  }
  // Tested after the whole sequence is consumed, so E0 80 AF (value 0x2F, below the minimum 0x800)
  // gives one mark, not three.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

}  // namespace

std::string UTF16ToUTF8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      // Skips the low surrogate just used; the loop's own step moves past the high one.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUTF8(c, &out);
  }
  return out;
}

std::u16string UTF8ToUTF16(std::string_view in) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) AppendUTF16(DecodeUTF8(in, &i), &out);
  return out;
}

std::string MendUTF8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) AppendUTF8(DecodeUTF8(in, &i), &out);
  return out;
}

std::string_view UTF8Prefix(std::string_view utf8, size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // Cut before the character that byte |max_bytes| belongs to.
  size_t end = max_bytes;
  while (end > 0 && IsContinuation(static_cast<uint8_t>(utf8[end]))) --end;
  return utf8.substr(0, end);
}

}  // namespace base
