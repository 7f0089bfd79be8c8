#include "tools/client/client_args.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

using protocol::ChannelConfig;

const std::vector<std::string> kSignIn = {"--server",         "127.0.0.1:5222", "--jid",
                                          "helper@localhost", "--token-file",   "/run/t"};

// Puts the extra flags after the sign-in flags, so a trailing flag without its value is really the
// last argument.
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> argv = kSignIn;
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(ClientArgsTest, DefaultsOfferTheScreenCodecFirstAndGatherOnLoopbackForALocalServer) {
  ClientArgs args;
  std::string error;
  ASSERT_TRUE(ParseClientArgs(kSignIn, &args, &error)) << error;
  EXPECT_EQ(
      (std::vector<ChannelConfig::Codec>{ChannelConfig::CODEC_SCREEN, ChannelConfig::CODEC_VP8,
                                         ChannelConfig::CODEC_ZIP, ChannelConfig::CODEC_VERBATIM}),
      args.codecs);
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, args.local_addresses);
  EXPECT_FALSE(args.headless);
  EXPECT_TRUE(args.nat_traversal);

  ClientArgs remote;
  ASSERT_TRUE(ParseClientArgs(
      {"--server", "xmpp.example.net:5222", "--jid", "h@example.net", "--token-file", "-"}, &remote,
      &error));
  EXPECT_TRUE(remote.local_addresses.empty());
}

TEST(ClientArgsTest, HeadlessRunWithEverything) {
  ClientArgs args;
  std::string error;
  ASSERT_TRUE(ParseClientArgs(With({"--headless",
                                    "--seconds",
                                    "5",
                                    "--snapshot",
                                    "s.png",
                                    "--stats",
                                    "s.json",
                                    "--script",
                                    "in.txt",
                                    "--codec",
                                    "zip,verbatim",
                                    "--access-code-file",
                                    "-",
                                    "--directory",
                                    "directory.localhost",
                                    "--nat-traversal",
                                    "off",
                                    "--local-address",
                                    "10.0.0.2",
                                    "--log-file",
                                    "c.log",
                                    "--one-to-one",
                                    "--max-fps",
                                    "30"}),
                              &args, &error))
      << error;
  EXPECT_TRUE(args.headless);
  EXPECT_EQ(5, args.seconds);
  EXPECT_EQ("s.png", args.snapshot);
  EXPECT_EQ("s.json", args.stats);
  EXPECT_EQ("in.txt", args.script);
  EXPECT_EQ(
      (std::vector<ChannelConfig::Codec>{ChannelConfig::CODEC_ZIP, ChannelConfig::CODEC_VERBATIM}),
      args.codecs);
  EXPECT_EQ("-", args.access_code_file);
  EXPECT_EQ("directory.localhost", args.directory_bot_jid);
  EXPECT_FALSE(args.nat_traversal);
  EXPECT_EQ(std::vector<std::string>{"10.0.0.2"}, args.local_addresses);
  EXPECT_EQ("c.log", args.log_file);
  EXPECT_TRUE(args.one_to_one);
  EXPECT_EQ(30, args.max_fps);
}

TEST(ClientArgsTest, RefusesBadArgumentsAndSecretsOnTheCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  };
  const std::vector<Case> cases = {
      {With({"--access-code", "123456789012"}), "not taken on the command line"},
      {With({"--token", "abc"}), "not taken on the command line"},
      {With({"--headless"}), "--headless needs --seconds"},
      {With({"--seconds", "0"}), "--seconds needs"},
      {With({"--seconds", "9x"}), "--seconds needs"},
      {With({"--codec", "h264"}), "--codec needs"},
      {With({"--max-fps", "61"}), "--max-fps needs 0..60"},
      {With({"--max-fps", "-1"}), "--max-fps needs 0..60"},
      {With({"--monitor", "0"}), "--monitor needs 1..16"},
      {With({"--monitor", "17"}), "--monitor needs 1..16"},
      {With({"--codec", "zip,"}), "--codec needs"},
      {With({"--nat-traversal", "maybe"}), "--nat-traversal needs on or off"},
      {With({"--directory", "a/b"}), "--directory needs"},
      {With({"--snapshot", ""}), "--snapshot needs a file name"},
      {With({"--frobnicate", "1"}), "unknown argument --frobnicate"},
      {With({"--stats"}), "missing value after --stats"},
      {{"--jid", "a@b"}, "are required"},
  };
  for (const Case& c : cases) {
    ClientArgs args;
    std::string error;
    EXPECT_FALSE(ParseClientArgs(c.argv, &args, &error)) << c.error;
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    EXPECT_EQ(std::string::npos, error.find("123456789012")) << error;
  }
}

// No sign-in flags are given, so this passes only because help returns before the final checks.
TEST(ClientArgsTest, HelpNeedsNothingElse) {
  ClientArgs args;
  std::string error;
  ASSERT_TRUE(ParseClientArgs({"--help"}, &args, &error));
  EXPECT_TRUE(args.help);
}

}  // namespace
}  // namespace duvazedi
