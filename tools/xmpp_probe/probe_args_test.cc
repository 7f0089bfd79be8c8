/*
 * Checks the parser by appending options to a complete set of sign-in arguments, so that a failure
 * comes from what was appended. Failures are matched on a fragment of the error text, which leaves
 * the rest of the wording free to change.
 */
#include "tools/xmpp_probe/probe_args.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

const std::vector<std::string> kBase = {"--server",        "127.0.0.1:5222", "--jid",
                                        "alice@localhost", "--token-file",   "-"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> argv = kBase;
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(ProbeArgsTest, ParsesItsOwnOptionsBesideTheSignInOnes) {
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(ParseProbeArgs(With({"--timeout", "7", "--log-file", "/tmp/p.log"}), &args, &error))
      << error;
  EXPECT_EQ("alice@localhost", args.sign_in.jid);
  EXPECT_EQ(7, args.timeout_seconds);
  EXPECT_EQ("/tmp/p.log", args.log_file);
  EXPECT_FALSE(args.help);
}

// Passes without kBase because help returns before the required arguments are checked.
TEST(ProbeArgsTest, HelpNeedsNothingElse) {
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(ParseProbeArgs({"--help"}, &args, &error)) << error;
  EXPECT_TRUE(args.help);
}

TEST(ProbeArgsTest, RejectsBadArguments) {
  struct Case {
    std::vector<std::string> argv;
    const char* error_part;
  };
  // "0" is a number below the range, while "12ab" is already too long at four characters. The
  // fifth case bypasses With() to leave out --token-file, since kBase would supply it.
  const std::vector<Case> cases = {
      {With({"--timeout", "0"}), "--timeout"},
      {With({"--timeout", "12ab"}), "--timeout"},
      {With({"--bogus", "1"}), "unknown argument --bogus"},
      {With({"--timeout"}), "missing value"},
      {{"--server", "h:1", "--jid", "a@b"}, "are required"},
      {With({"--token", "abc"}), "--token-file"},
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
