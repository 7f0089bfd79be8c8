#include "tools/common/sign_in_args.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace duvazedi {
namespace {

// Parses |argv| as a program would that takes nothing but the sign-in options.
bool Parse(const std::vector<std::string>& argv, SignInArgs* args, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    if (TakeSignInFlag(argv, &i, args, error) != SignInFlag::kTaken) return false;
  }
  return CheckSignInArgs(*args, error);
}

TEST(SignInArgsTest, ParsesEveryOption) {
  SignInArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--server", "127.0.0.1:5222", "--jid", "alice@localhost", "--token-file",
                     "/run/t", "--token-service", "zadezi", "--ca-file", "/tmp/ca.pem", "--proxy",
                     "socks5://u%3Ax:p%40ss@10.1.2.3:1080"},
                    &args, &error))
      << error;
  EXPECT_EQ("127.0.0.1", args.server_host);
  EXPECT_EQ(5222, args.server_port);
  EXPECT_EQ("alice@localhost", args.jid);
  EXPECT_EQ("/run/t", args.token_file);
  EXPECT_EQ("zadezi", args.token_service);
  EXPECT_EQ("/tmp/ca.pem", args.ca_file);
  EXPECT_EQ(ProxyConfig::Type::kSocks5, args.proxy.type);
  EXPECT_EQ("10.1.2.3", args.proxy.host);
  EXPECT_EQ(1080, args.proxy.port);
  EXPECT_EQ("u:x", args.proxy.user);
  EXPECT_EQ("p@ss", args.proxy.password);
}

TEST(SignInArgsTest, HttpsProxyAndIpv6Server) {
  SignInArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--server", "[::1]:5222", "--jid", "a@b", "--token-file", "-", "--proxy",
                     "https://[::1]:3128/"},
                    &args, &error))
      << error;
  EXPECT_EQ("::1", args.server_host);
  EXPECT_EQ(ProxyConfig::Type::kHttps, args.proxy.type);
  EXPECT_EQ("::1", args.proxy.host);
  EXPECT_EQ(3128, args.proxy.port);
  EXPECT_TRUE(args.proxy.user.empty());
}

TEST(SignInArgsTest, RejectsBadValuesAndATokenOnTheCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {{"--server", "localhost"}, "--server"},
      {{"--server", "localhost:0"}, "--server"},
      {{"--server", "localhost:70000"}, "--server"},
      {{"--jid", "alice"}, "--jid"},
      {{"--jid", "alice@localhost/res"}, "--jid"},
      {{"--token-service", "two words"}, "--token-service"},
      {{"--proxy", "ftp://h:1"}, "socks5://"},
      {{"--proxy", "socks5://host"}, "HOST:PORT"},
      {{"--proxy", "socks5://nopass@h:1"}, "USER:PASSWORD"},
      {{"--token", "s3cret"}, "not taken on the command line"},
      {{"--server", "h:1", "--jid", "a@b"}, "are required"},
      {{"--server", "h:1", "--jid", "a@b", "--token-file"}, "missing value after --token-file"},
  };
  for (const Case& c : cases) {
    SignInArgs args;
    std::string error;
    EXPECT_FALSE(Parse(c.argv, &args, &error)) << c.error_part;
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    EXPECT_EQ(std::string::npos, error.find("s3cret")) << error;
  }
  SignInArgs args;
  std::string error;
  EXPECT_EQ(SignInFlag::kNotOurs, ParseSignInFlag("--seconds", "3", &args, &error));
}

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zv-token-test.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::string path_;
};

TEST_F(TokenFileTest, ReadsTheFirstLineWithOrWithoutItsService) {
  struct Case {
    const char* text;
    bool service_given;
    const char* token;
    const char* service;
  };
  for (Case c : {Case{"eyJ.abc.def\nignored\n", false, "eyJ.abc.def", "oauth2"},
                 Case{"zadezi:eyJ.abc\r\n", false, "eyJ.abc", "zadezi"},
                 // --token-service wins over the file.
                 Case{"zadezi:eyJ.abc\n", true, "eyJ.abc", "oauth2"},
                 // A colon after something that is no service name is part of the token.
                 Case{"ab/c:d\n", false, "ab/c:d", "oauth2"}}) {
    Write(c.text);
    SignInArgs args;
    args.token_file = path_;
    args.token_service_given = c.service_given;
    std::istringstream unused;
    std::string error;
    ASSERT_TRUE(ReadSignInToken(&args, unused, &error)) << error;
    EXPECT_EQ(c.token, args.token) << c.text;
    EXPECT_EQ(c.service, args.token_service) << c.text;
  }
}

TEST_F(TokenFileTest, StandardInputAndFailures) {
  SignInArgs args;
  args.token_file = "-";
  std::istringstream in("t0k\n");
  std::string error;
  ASSERT_TRUE(ReadSignInToken(&args, in, &error)) << error;
  EXPECT_EQ("t0k", args.token);

  std::istringstream empty;
  EXPECT_FALSE(ReadSignInToken(&args, empty, &error));
  EXPECT_EQ("no token on standard input", error);

  Write("\n");
  args.token_file = path_;
  EXPECT_FALSE(ReadSignInToken(&args, empty, &error));
  EXPECT_EQ("the token file " + path_ + " is empty", error);

  args.token_file = "/nonexistent/token";
  EXPECT_FALSE(ReadSignInToken(&args, empty, &error));
  EXPECT_EQ("cannot read the token file /nonexistent/token", error);
}

}  // namespace
}  // namespace duvazedi
