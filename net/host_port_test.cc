#include "net/host_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // Stray brackets: FormatHostPort would write them back in a form that does not parse.
      {"[[]:2", false, "", 0},
      {"[x", false, "", 0},
      {"x]:2", false, "", 0},
      {"[a]b]:2", false, "", 0},
      {"[[::1]]:2", false, "", 0},
      {"a[b:2", false, "", 0},
      {"[]:2", false, "", 0},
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

// Whatever parses is written back as text that parses to the same host and port.
TEST(HostPortTest, WhatParsesFormatsBackToTheSame) {
  const std::string alphabet = "[]:a1.";
  // Every text of up to five characters over a small alphabet, with a port.
  std::vector<std::string> hosts = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& h : hosts) {
      if (static_cast<int>(h.size()) != length - 1) continue;
      for (char c : alphabet) longer.push_back(h + c);
    }
    hosts.insert(hosts.end(), longer.begin(), longer.end());
  }
  for (const std::string& h : hosts) {
    const std::string text = h + ":7";
    std::string host;
    int port = 0;
    if (!ParseHostPort(text, &host, &port)) continue;
    std::string again_host;
    int again_port = 0;
    const std::string formatted = FormatHostPort(host, port);
    ASSERT_TRUE(ParseHostPort(formatted, &again_host, &again_port)) << text << " -> " << formatted;
    EXPECT_EQ(host, again_host) << text;
    EXPECT_EQ(port, again_port) << text;
  }
}

}  // namespace
}  // namespace net
