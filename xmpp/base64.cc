/*
 * Wraps GLib's Base64 functions, whose results are freed with g_free. Decoding drops whitespace
 * and checks the rest strictly first, because g_base64_decode skips invalid characters and reports
 * no error.
 */
#include "xmpp/base64.h"

#include <glib.h>

#include <memory>

namespace xmpp {

namespace {

bool IsAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  if (data.empty()) return std::string();
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size()), &g_free);
  return std::string(encoded.get());
}

bool Base64Decode(std::string_view text, std::string* out) {
  // Cleared first, so a failed decode leaves an empty string.
  out->clear();
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    compact.push_back(c);
  }
  if (compact.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (c == '=') {
      // Padding only in the last two places, and nothing but padding after it.
      if (i + 2 < compact.size()) return false;
      ++padding;
    } else if (!IsAlphabet(c) || padding > 0) {
      return false;
    }
  }
  if (compact.empty()) return true;
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(compact.c_str(), &length),
                                                     &g_free);
  out->assign(reinterpret_cast<const char*>(decoded.get()), length);
  return true;
}

}  // namespace xmpp
