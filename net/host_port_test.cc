#include "net/host_port.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(HostPortTest, ParsesHostsAndBracketedAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"talk.example.com:5222", true, "talk.example.com", 5222},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"[::1]:65535", true, "::1", 65535},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:", false, "", 0},
      {":5222", false, "", 0},
      {"host", false, "", 0},
      {"::1:3478", false, "", 0},  // ambiguous without brackets
      {"[::1:3478", false, "", 0},
      {"host:12a", false, "", 0},
      {"host:+12", false, "", 0},
      {"host:0000080", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(c.ok, ParseHostPort(c.text, &host, &port)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.host, host) << c.text;
      EXPECT_EQ(c.port, port) << c.text;
      EXPECT_EQ(c.text, FormatHostPort(host, port));
    } else {
      EXPECT_EQ("unchanged", host) << c.text;
    }
  }
}

}  // namespace
}  // namespace net
