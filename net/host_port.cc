#include "net/host_port.h"

#include "base/decimal.h"

namespace net {

bool ParseHostPort(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.front() == '[') {
    if (h.back() != ']' || h.size() < 3) return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;
  }
  // Brackets only ever enclose the whole host: a stray one would be written back by
  // FormatHostPort as text that no longer parses.
  if (h.find_first_of("[]") != std::string::npos) return false;
  const std::string p = text.substr(colon + 1);
  int value = 0;
  // At most five digits: "0080" would not format back to itself.
  if (p.size() > 5 || !base::ParseDecimal(p, 1, 65535, &value)) return false;
  *host = h;
  *port = value;
  return true;
}

std::string FormatHostPort(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace net
