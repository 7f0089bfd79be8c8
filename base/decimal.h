// Whole decimal numbers read from text that someone else wrote: a peer's stanza, a
// server's reply. The range is part of the reading, so that nothing out of it reaches the
// arithmetic that follows.
#ifndef BASE_DECIMAL_H_
#define BASE_DECIMAL_H_

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace base {

// Reads |text| as a whole decimal integer, an optional '-' and then digits with nothing
// before or after them (no '+', spaces or hexadecimal), that lies in [min, max]. False,
// with |*value| left alone, for anything else.
template <typename Int>
bool ParseDecimal(std::string_view text, Int min, Int max, Int* value) {
  if (text.empty()) return false;
  Int parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (error != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace base

#endif  // BASE_DECIMAL_H_
