#include "tools/demo/demo_args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace duvazedi {
namespace {

const std::vector<std::string> kSignIn = {
    "--server", "127.0.0.1:5222", "--jid", "helper@localhost", "--token", "secret-token-value"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> argv = kSignIn;
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(DemoArgsTest, ClientTakesEveryOption) {
  ClientArgs args;
  std::string error;
  ASSERT_TRUE(ParseClientArgs(With({"--host-jid", "host@localhost/zevodederi", "--access-code",
                                    "123456712345", "--seconds", "7", "--snapshot", "/tmp/s.png",
                                    "--ca-file", "/tmp/ca.pem", "--local-address", "10.0.0.1"}),
                              &args, &error))
      << error;
  EXPECT_EQ("127.0.0.1", args.sign_in.server_host);
  EXPECT_EQ(5222, args.sign_in.server_port);
  EXPECT_EQ("helper@localhost", args.sign_in.jid);
  EXPECT_EQ("secret-token-value", args.sign_in.token);
  EXPECT_EQ("oauth2", args.sign_in.token_service);
  EXPECT_EQ("/tmp/ca.pem", args.sign_in.ca_file);
  EXPECT_EQ(std::vector<std::string>{"10.0.0.1"}, args.sign_in.local_addresses);
  EXPECT_EQ("host@localhost/zevodederi", args.host_jid);
  EXPECT_EQ("123456712345", args.access_code);
  EXPECT_EQ(7, args.seconds);
  EXPECT_EQ("/tmp/s.png", args.snapshot);
}

TEST(DemoArgsTest, HostFlagsAndLoopbackByDefault) {
  HostArgs args;
  std::string error;
  ASSERT_TRUE(
      ParseHostArgs(With({"--once", "--draw-test-pattern", "--inject-mouse"}), &args, &error))
      << error;
  EXPECT_TRUE(args.once);
  EXPECT_TRUE(args.draw_test_pattern);
  EXPECT_TRUE(args.inject_mouse);
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, args.sign_in.local_addresses);
  HostArgs plain;
  ASSERT_TRUE(ParseHostArgs(kSignIn, &plain, &error)) << error;
  EXPECT_FALSE(plain.once);
  EXPECT_FALSE(plain.draw_test_pattern);
  EXPECT_FALSE(plain.inject_mouse);
  EXPECT_TRUE(plain.sign_in.nat_traversal);
  HostArgs closed;
  ASSERT_TRUE(ParseHostArgs(With({"--nat-traversal", "off"}), &closed, &error)) << error;
  EXPECT_FALSE(closed.sign_in.nat_traversal);
}

TEST(DemoArgsTest, TokenFromFile) {
  char path[] = "/tmp/zv-demo-token-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "file-token\n";
  HostArgs args;
  std::string error;
  EXPECT_TRUE(
      ParseHostArgs({"--server", "h:1", "--jid", "a@b", "--token-file", path}, &args, &error))
      << error;
  EXPECT_EQ("file-token", args.sign_in.token);

  std::ofstream(path, std::ios::trunc) << "\n";
  EXPECT_FALSE(
      ParseHostArgs({"--server", "h:1", "--jid", "a@b", "--token-file", path}, &args, &error));
  EXPECT_NE(std::string::npos, error.find("empty")) << error;
  unlink(path);
  EXPECT_FALSE(
      ParseHostArgs({"--server", "h:1", "--jid", "a@b", "--token-file", path}, &args, &error));
  EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
}

TEST(DemoArgsTest, RejectsBadArguments) {
  struct Case {
    std::vector<std::string> argv;
    const char* error_part;
  };
  const std::string jid = "host@localhost/zevodederi";
  const std::vector<Case> cases = {
      {{"--server", "localhost", "--jid", "a@b", "--token", "t"}, "--server"},
      {{"--server", "localhost:0", "--jid", "a@b", "--token", "t"}, "--server"},
      {{"--server", "localhost:99999", "--jid", "a@b", "--token", "t"}, "--server"},
      {{"--server", "h:1", "--jid", "nobody", "--token", "t"}, "--jid"},
      {{"--server", "h:1", "--jid", "a@b/r", "--token", "t"}, "--jid"},
      {{"--server", "h:1", "--jid", "a@b"}, "required"},
      {With({"--host-jid", "host@localhost"}), "--host-jid"},
      {With({"--host-jid", jid, "--access-code", "12ab5678"}), "--access-code"},
      {With({"--host-jid", jid, "--access-code", "123"}), "--access-code"},
      {With({"--host-jid", jid, "--access-code", "123456", "--seconds", "0"}), "--seconds"},
      {With({"--host-jid", jid, "--access-code", "123456", "--seconds", "99999"}), "--seconds"},
      {With({"--host-jid", jid}), "required"},
      {With({"--bogus", "1"}), "unknown argument --bogus"},
      {With({"--snapshot"}), "missing value"},
      {With({"--host-jid", jid, "--access-code", "123456", "--nat-traversal", "yes"}),
       "--nat-traversal needs on or off"},
  };
  for (const Case& c : cases) {
    ClientArgs args;
    std::string error;
    EXPECT_FALSE(ParseClientArgs(c.argv, &args, &error)) << c.error_part;
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    EXPECT_EQ(std::string::npos, error.find("secret-token-value")) << error;
  }
  HostArgs host;
  std::string error;
  EXPECT_FALSE(ParseHostArgs(With({"--access-code", "123456"}), &host, &error));
  EXPECT_NE(std::string::npos, error.find("unknown argument --access-code")) << error;
}

}  // namespace
}  // namespace duvazedi
