// The container's reading of a request head: what a browser sends goes where it should,
// and each thing a plain program could send to be read two ways is refused.
#include "tools/plugin_container/request_head.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

// These strings are only compared with the header text, so nothing has to listen on the port. They
// stand for what the server builds from its real port.
const std::string kHost = "127.0.0.1:4321";
const std::string kOrigin = "http://127.0.0.1:4321";
// The part of a handshake that the bridge cases share; Host and Origin are left out so that each
// case can spoil or omit them by itself. The key passes because it has 24 characters, 22 of the
// Base64 alphabet and then "==".
const std::string kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// One request head and the outcome expected of it. A status of 0 together with kRefused means that
// ParseRequestHead must fail, since a refusal by DecideRequest carries a real status.
struct Case {
  const char* name;
  std::string head;
  RequestDecision::Route route;
  int status;  // when refused; 0 also when it does not parse (the server answers 400)
};

TEST(RequestHeadTest, EachHeadGoesWhereItShouldOrIsRefused) {
  const std::string host = "Host: " + kHost + "\r\n";
  const std::string origin = "Origin: " + kOrigin + "\r\n";
  // Some rows pin the order of the checks in DecideRequest. A POST that announces a body gets 413,
  // not 405, because the body is looked at before the method, while DELETE without a body reaches
  // the method check and gets 405. "/_bridge?x" has the path "/_bridge" but another target, so it
  // gets 400 instead of being looked up as a file.
  const Case kCases[] = {
      {"page", "GET / HTTP/1.1\r\n" + host + "\r\n", RequestDecision::kFile, 0},
      {"file with a query", "GET /host.js?v=2 HTTP/1.1\r\n" + host + origin + "\r\n",
       RequestDecision::kFile, 0},
      {"HEAD", "HEAD /host.css HTTP/1.1\r\n" + host + "\r\n", RequestDecision::kFile, 0},
      {"names in any case, spaces around values",
       "GET / HTTP/1.1\r\nhOsT:   " + kHost + "  \r\n\r\n", RequestDecision::kFile, 0},
      {"bridge", "GET /_bridge HTTP/1.1\r\n" + host + origin + kUpgrade + "\r\n",
       RequestDecision::kBridge, 0},
      {"bridge, Connection as a list",
       "GET /_bridge HTTP/1.1\r\n" + host + origin +
           "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: "
           "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       RequestDecision::kBridge, 0},

      {"no Host", "GET / HTTP/1.1\r\n\r\n", RequestDecision::kRefused, 400},
      {"two Hosts", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
       RequestDecision::kRefused, 400},
      {"two Hosts, the same", "GET / HTTP/1.1\r\n" + host + host + "\r\n",
       RequestDecision::kRefused, 400},
      {"another name for this machine", "GET / HTTP/1.1\r\nHost: localhost:4321\r\n\r\n",
       RequestDecision::kRefused, 403},
      {"two Origins", "GET /_bridge HTTP/1.1\r\n" + host + origin + origin + kUpgrade + "\r\n",
       RequestDecision::kRefused, 400},
      {"Origin in upper case",
       "GET /_bridge HTTP/1.1\r\n" + host + "Origin: HTTP://127.0.0.1:4321\r\n" + kUpgrade + "\r\n",
       RequestDecision::kRefused, 403},
      {"Origin of another site",
       "GET /_bridge HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:9999\r\n" + kUpgrade + "\r\n",
       RequestDecision::kRefused, 403},
      {"bridge without Origin", "GET /_bridge HTTP/1.1\r\n" + host + kUpgrade + "\r\n",
       RequestDecision::kRefused, 403},
      {"bridge with a slash after it",
       "GET /_bridge/ HTTP/1.1\r\n" + host + origin + kUpgrade + "\r\n", RequestDecision::kFile,
       0},  // a file, that is: not found
      {"bridge with a query", "GET /_bridge?x HTTP/1.1\r\n" + host + origin + kUpgrade + "\r\n",
       RequestDecision::kRefused, 400},
      {"bridge without the upgrade", "GET /_bridge HTTP/1.1\r\n" + host + origin + "\r\n",
       RequestDecision::kRefused, 400},
      {"bridge, a key that is not 16 bytes",
       "GET /_bridge HTTP/1.1\r\n" + host + origin +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: c2hvcnQ=\r\n\r\n",
       RequestDecision::kRefused, 400},
      {"a body announced", "POST / HTTP/1.1\r\n" + host + "Content-Length: 268435456\r\n\r\n",
       RequestDecision::kRefused, 413},
      {"a body announced on a GET", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n",
       RequestDecision::kRefused, 413},
      {"a chunked body", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
       RequestDecision::kRefused, 413},
      {"no body, another method", "DELETE / HTTP/1.1\r\n" + host + "\r\n",
       RequestDecision::kRefused, 405},
      {"an empty body is no body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
       RequestDecision::kFile, 0},

      {"absolute URI", "GET http://127.0.0.1:4321/ HTTP/1.1\r\n" + host + "\r\n",
       RequestDecision::kRefused, 0},
      {"asterisk", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", RequestDecision::kRefused, 0},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n" + host + "\r\n", RequestDecision::kRefused, 0},
      {"bare LF", "GET / HTTP/1.1\n" + host + "\r\n", RequestDecision::kRefused, 0},
      {"folded header", "GET / HTTP/1.1\r\n" + host + " continued\r\n\r\n",
       RequestDecision::kRefused, 0},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : " + kHost + "\r\n\r\n",
       RequestDecision::kRefused, 0},
      {"two spaces in the request line", "GET  / HTTP/1.1\r\n" + host + "\r\n",
       RequestDecision::kRefused, 0},
      {"a control byte in a value", "GET / HTTP/1.1\r\n" + host + "X-A: a\x01z\r\n\r\n",
       RequestDecision::kRefused, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The text added behind the head must not count, so each case has to hold exactly one CRLF
    // CRLF, at its very end. Even the malformed heads keep that ending, which leaves their refusal
    // to the parser.
    ASSERT_EQ(c.head.size(), RequestHeadLength(c.head + "body after the head"));
    RequestHead head;
    // A row that fails to parse must be marked kRefused with status 0. The route is checked as
    // well because accepted rows also have status 0, and one of those failing here would otherwise
    // pass unnoticed.
    if (!ParseRequestHead(c.head, &head)) {
      EXPECT_EQ(0, c.status) << "refused as malformed, not decided";
      EXPECT_EQ(RequestDecision::kRefused, c.route);
      continue;
    }
    const RequestDecision decision = DecideRequest(head, kHost, kOrigin);
    EXPECT_EQ(c.route, decision.route);
    // For kFile and kBridge the decision leaves the status at 0.
    EXPECT_EQ(c.status, decision.status);
  }
}

TEST(RequestHeadTest, AHeadIsCompleteOnlyAtItsBlankLine) {
  // The last header line has ended but the blank line is still to come, so the length is 0,
  // meaning that more must be read.
  EXPECT_EQ(0u, RequestHeadLength("GET / HTTP/1.1\r\nHost: a\r\n"));
  // Two bare LFs do not make a blank line; only CRLF CRLF does.
  EXPECT_EQ(0u, RequestHeadLength("GET / HTTP/1.1\r\nHost: a\n\n"));
  RequestHead head;
  // Parsing alone accepts a repeated header and a missing Host, since both are left to
  // DecideRequest. The names X-One and x-one are both stored as "x-one".
  ASSERT_TRUE(ParseRequestHead("GET /a?b=c HTTP/1.1\r\nX-One: 1\r\nx-one: 2\r\n\r\n", &head));
  EXPECT_EQ("/a?b=c", head.target);
  EXPECT_EQ("/a", head.path);
  EXPECT_EQ(2, head.Count("x-one"));
  // Find gives the first of the repeated values, in the order they were sent, which is why
  // DecideRequest counts the headers it relies on before it reads them.
  EXPECT_EQ("1", *head.Find("x-one"));
  EXPECT_EQ(nullptr, head.Find("host"));
}

}  // namespace
}  // namespace duvazedi
