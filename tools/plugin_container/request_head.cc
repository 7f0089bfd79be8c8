#include "tools/plugin_container/request_head.h"

#include <algorithm>
#include <cctype>

namespace duvazedi {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A header value may hold visible characters, spaces and tabs, and bytes past ASCII.
bool IsValueChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Whether the comma-separated list |list| holds |token| (in any case).
bool ListHas(const std::string& list, std::string_view token) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (EqualsIgnoringCase(TrimSpace(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// 16 random bytes in Base64, as every WebSocket client sends them.
bool IsWebSocketKey(const std::string& key) {
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  return std::all_of(key.begin(), key.begin() + 22, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  });
}

}  // namespace

const std::string* RequestHead::Find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

int RequestHead::Count(std::string_view name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [&](const auto& header) { return header.first == name; }));
}

size_t RequestHeadLength(std::string_view data) {
  const size_t end = data.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

bool ParseRequestHead(std::string_view head, RequestHead* out) {
  *out = RequestHead();
  // The request line: METHOD SP TARGET SP HTTP/1.1, the target in origin form.
  size_t end = head.find(kLineEnd);
  if (end == std::string_view::npos) return false;
  std::string_view line = head.substr(0, end);
  head.remove_prefix(end + kLineEnd.size());
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.substr(second + 1) != "HTTP/1.1") return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (!IsToken(method) || target.empty() || target.front() != '/') return false;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return false;
    }
  }
  out->method = method;
  out->target = target;
  out->path = target.substr(0, target.find('?'));

  // Header lines until the blank one; a line that starts with a space would continue the
  // one before (an old form no browser sends).
  while (true) {
    end = head.find(kLineEnd);
    if (end == std::string_view::npos) return false;
    line = head.substr(0, end);
    head.remove_prefix(end + kLineEnd.size());
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), IsValueChar)) return false;
    out->headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  }
  // Anything after the blank line is not part of a head.
  return head.empty();
}

RequestDecision DecideRequest(const RequestHead& head, const std::string& host,
                              const std::string& origin) {
  auto refuse = [](int status) { return RequestDecision{RequestDecision::kRefused, status}; };
  // Two of a header we act on would let each reader pick a different one.
  for (const char* name : {"host", "origin", "content-length", "transfer-encoding", "upgrade",
                           "connection", "sec-websocket-key", "sec-websocket-version"}) {
    if (head.Count(name) > 1) return refuse(400);
  }
  const std::string* sent_host = head.Find("host");
  if (!sent_host) return refuse(400);
  // Another name for this machine is another site (DNS rebinding).
  if (*sent_host != host) return refuse(403);
  const std::string* length = head.Find("content-length");
  if (head.Find("transfer-encoding") || (length && *length != "0")) return refuse(413);
  if (head.method != "GET" && head.method != "HEAD") return refuse(405);
  const std::string* sent_origin = head.Find("origin");
  if (sent_origin && *sent_origin != origin) return refuse(403);
  if (head.path != "/_bridge") return {RequestDecision::kFile, 0};

  if (head.target != "/_bridge" || head.method != "GET") return refuse(400);
  if (!sent_origin) return refuse(403);
  const std::string* upgrade = head.Find("upgrade");
  const std::string* connection = head.Find("connection");
  const std::string* version = head.Find("sec-websocket-version");
  const std::string* key = head.Find("sec-websocket-key");
  if (!upgrade || !EqualsIgnoringCase(*upgrade, "websocket") || !connection ||
      !ListHas(*connection, "upgrade") || !version || *version != "13" || !key ||
      !IsWebSocketKey(*key)) {
    return refuse(400);
  }
  return {RequestDecision::kBridge, 0};
}

}  // namespace duvazedi
