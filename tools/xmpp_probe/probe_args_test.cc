#include "tools/xmpp_probe/probe_args.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

const std::vector<std::string> kBase = {
    "--server",        "127.0.0.1:5222", "--jid",   "alice@localhost",
    "--token-service", "oauth2",         "--token", "t0k"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> argv = kBase;
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(ProbeArgsTest, ParsesEveryOption) {
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(ParseProbeArgs(
      With({"--ca-file", "/tmp/ca.pem", "--proxy", "socks5://u%3Ax:p%40ss@10.1.2.3:1080"}), &args,
      &error))
      << error;
  EXPECT_EQ("127.0.0.1", args.server_host);
  EXPECT_EQ(5222, args.server_port);
  EXPECT_EQ("alice@localhost", args.jid);
  EXPECT_EQ("oauth2", args.token_service);
  EXPECT_EQ("t0k", args.token);
  EXPECT_EQ("/tmp/ca.pem", args.ca_file);
  EXPECT_EQ(ProxyConfig::Type::kSocks5, args.proxy.type);
  EXPECT_EQ("10.1.2.3", args.proxy.host);
  EXPECT_EQ(1080, args.proxy.port);
  EXPECT_EQ("u:x", args.proxy.user);
  EXPECT_EQ("p@ss", args.proxy.password);
}

TEST(ProbeArgsTest, HttpsProxyAndIpv6Server) {
  ProbeArgs args;
  std::string error;
  std::vector<std::string> argv = With({"--proxy", "https://[::1]:3128/"});
  argv[1] = "[::1]:5222";
  ASSERT_TRUE(ParseProbeArgs(argv, &args, &error)) << error;
  EXPECT_EQ("::1", args.server_host);
  EXPECT_EQ(ProxyConfig::Type::kHttps, args.proxy.type);
  EXPECT_EQ("::1", args.proxy.host);
  EXPECT_EQ(3128, args.proxy.port);
  EXPECT_TRUE(args.proxy.user.empty());
}

TEST(ProbeArgsTest, RejectsBadArguments) {
  struct Case {
    std::vector<std::string> argv;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {{"--server", "localhost"}, "--server"},
      {{"--server", "localhost:0"}, "--server"},
      {{"--server", "localhost:70000"}, "--server"},
      {{"--server", "localhost:12ab"}, "--server"},
      {With({"--jid", "alice"}), "--jid"},
      {With({"--jid", "alice@localhost/res"}), "--jid"},
      {With({"--proxy", "ftp://h:1"}), "socks5://"},
      {With({"--proxy", "socks5://host"}), "HOST:PORT"},
      {With({"--proxy", "socks5://nopass@h:1"}), "USER:PASSWORD"},
      {With({"--bogus", "1"}), "unknown argument --bogus"},
      {With({"--token"}), "missing value"},
      {{"--server", "h:1", "--jid", "a@b"}, "usage"},
  };
  for (const Case& c : cases) {
    ProbeArgs args;
    std::string error;
    EXPECT_FALSE(ParseProbeArgs(c.argv, &args, &error)) << c.error_part;
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
  }
}

}  // namespace
}  // namespace duvazedi
