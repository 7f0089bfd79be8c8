// The head of one HTTP/1.1 request to the container, read strictly, and what the container
// makes of it before reading anything more. The server answers one page on loopback, so a
// request a browser would not send is refused rather than interpreted: no second Host or
// Origin, no absolute URI, no folded or bare-LF lines, names compared as HTTP says (in any
// case) and values exactly.
#ifndef TOOLS_PLUGIN_CONTAINER_REQUEST_HEAD_H_
#define TOOLS_PLUGIN_CONTAINER_REQUEST_HEAD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duvazedi {

struct RequestHead {
  std::string method;
  std::string target;                                        // as sent: "/path?query"
  std::string path;                                          // the target up to its query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The value of the header |name| (lower case), or null when there is none.
  const std::string* Find(std::string_view name) const;
  int Count(std::string_view name) const;
};

// The length of the head at the start of |data|, blank line included; 0 while incomplete.
size_t RequestHeadLength(std::string_view data);

// Parses a complete head (RequestHeadLength bytes). False when it is not well formed.
bool ParseRequestHead(std::string_view head, RequestHead* out);

// Where a request goes, or the status that refuses it.
struct RequestDecision {
  enum Route { kRefused, kFile, kBridge } route = kRefused;
  int status = 0;  // for kRefused
};

// Decides from the head alone, so that no body is ever read: none of our requests has one.
// |host| is "127.0.0.1:PORT", |origin| "http://127.0.0.1:PORT".
RequestDecision DecideRequest(const RequestHead& head, const std::string& host,
                              const std::string& origin);

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_REQUEST_HEAD_H_
