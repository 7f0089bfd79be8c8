// zevodederi-load against a real Prosody with the real directory bot: the hosts sign in,
// register, refresh and log, helpers find them, and a server restart in the middle costs
// no host its support ID.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xmpp_server.h"

#ifndef ZV_LOAD
#error "ZV_LOAD must name the zevodederi-load executable"
#endif
#ifndef ZV_DIRECTORY_BOT
#error "ZV_DIRECTORY_BOT must name the zevodederi-directory executable"
#endif
#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {
namespace {

// The accounts made and the thresholds below scale with this. The helpers, two of them, come on
// top.
constexpr int kHosts = 10;

// The numbers of a flat JSON object.
std::map<std::string, double> ReadFigures(const std::string& path) {
  // A file that cannot be opened gives an empty map. Looking a name up then reads 0, which the
  // checks for exactly kHosts catch.
  std::ifstream in(path);
  std::map<std::string, double> figures;
  std::string line;
  while (std::getline(in, line)) {
    // Relies on LoadResult::ToJson writing one pair to a line. In `  "hosts_held": 10,` the quotes
    // are at 2 and 13, so the name is the 10 characters from 3, and stod reads from 16 and stops
    // at the comma. The brace lines have no quote and are skipped.
    const size_t open = line.find('"');
    const size_t close = line.find("\": ");
    if (open == std::string::npos || close == std::string::npos) continue;
    figures[line.substr(open + 1, close - open - 1)] = std::stod(line.substr(close + 3));
  }
  return figures;
}

TEST(LoadIntegrationTest, HostsKeepTheirIdsThroughAServerRestartAndHelpersFindThem) {
  XmppServer::Options options;
  options.component = "directory";
  ProsodyServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  DirectoryBotProcess bot(ZV_DIRECTORY_BOT);
  // The load asks for 20 look-ups a second, 1,200 a minute, so the limit given here stays well
  // above it.
  ASSERT_TRUE(
      bot.Start(server, server.dir() + "/directory.db", {"--lookups-per-minute", "10000"}, &error))
      << error;
  std::string tokens;
  // The output is one account to a line, in the order the load tool takes them: the first ten for
  // hosts, the last two for helpers.
  ASSERT_TRUE(RunCommand({std::string(ZV_SOURCE_DIR) + "/deploy/prosody/add-accounts", server.dir(),
                          "load", std::to_string(kHosts + 2)},
                         &tokens, &error))
      << error;
  const std::string accounts = server.dir() + "/accounts";
  {
    std::ofstream out(accounts);
    out << tokens;
  }
  chmod(accounts.c_str(), 0600);
  const std::string result = server.dir() + "/load.json";
  ChildProcess load({ZV_LOAD,
                     "--servers",
                     "127.0.0.1:" + std::to_string(server.port()),
                     "--sources",
                     "127.0.0.2,127.0.0.3",
                     "--directory",
                     server.component_domain(),
                     "--ca-file",
                     server.ca_file(),
                     "--accounts",
                     accounts,
                     "--hosts",
                     std::to_string(kHosts),
                     "--helpers",
                     "2",
                     "--seconds",
                     "14",
                     "--refresh",
                     "2",
                     "--log-interval",
                     "2",
                     "--lookups-per-second",
                     "20",
                     "--output",
                     result},
                    "", server.dir() + "/load.err");
  ASSERT_TRUE(load.started());
  // Long enough for IDs to be held before the server goes, and early enough in the 14 seconds for
  // hosts to return and refresh.
  sleep(4);
  ASSERT_TRUE(server.Pause(&error)) << error;
  ASSERT_TRUE(server.Resume(&error)) << error;
  // Status 0 says only that the run finished; whether it went well is in the figures.
  ASSERT_EQ(0, load.Wait(40000)) << load.output();

  std::map<std::string, double> figures = ReadFigures(result);
  std::ostringstream all;
  for (const auto& [name, value] : figures) all << name << "=" << value << " ";
  const std::string context = all.str() + "\nbot: " + bot.Output();
  EXPECT_EQ(kHosts, figures["hosts_held"]) << context;
  EXPECT_EQ(kHosts, figures["hosts_registered"]) << context;
  // Counts first-time registrations only, not refreshes, so exactly one per host means that none
  // had to take a second ID.
  EXPECT_EQ(kHosts, figures["registrations"]) << context;
  // Every host came back after the restart and kept its ID.
  EXPECT_GE(figures["reconnects"], kHosts) << context;
  EXPECT_EQ(0, figures["lost_registrations"]) << context;
  // The return after the restart already accounts for one refresh per host; more than that needs
  // the periodic timer to work too.
  EXPECT_GT(figures["refreshes"], kHosts) << context;
  EXPECT_GT(figures["logs"], kHosts) << context;
  // 50 is two and a half seconds' worth at 20 a second, which leaves room for the outage.
  EXPECT_GT(figures["lookups_ok"], 50) << context;
  EXPECT_EQ(0, figures["broken_codes"]) << context;
  // The percentile of no samples is 0, so this also shows that look-ups were answered.
  EXPECT_GT(figures["lookup_p99_ms"], 0) << context;
}

// The arguments are refused before a connection is tried. /dev/null is a readable accounts file
// without lines, so the first three cases get as far as CheckLoadOptions, which tests addresses
// and the connection total before it counts accounts. 90000 seconds is over the parser's 86400, so
// the last case stops before its missing options matter.
TEST(LoadIntegrationTest, OnlyLoopbackAndBoundedRunsAreAccepted) {
  std::string out;
  std::string error;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--servers", "10.0.0.1:5222", "--directory", "d", "--ca-file", "c", "--accounts",
        "/dev/null", "--hosts", "1"},
       "loopback"},
      {{"--servers", "127.0.0.1:5222", "--sources", "192.168.1.2", "--directory", "d", "--ca-file",
        "c", "--accounts", "/dev/null", "--hosts", "1"},
       "loopback"},
      {{"--servers", "127.0.0.1:5222", "--directory", "d", "--ca-file", "c", "--accounts",
        "/dev/null", "--hosts", "20000"},
       "20,000 descriptors"},
      {{"--servers", "127.0.0.1:5222", "--seconds", "90000"}, "bad value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ZV_LOAD};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_FALSE(RunCommand(argv, &out, &error)) << c.message;
    EXPECT_NE(std::string::npos, error.find(c.message)) << error;
  }
}

}  // namespace
}  // namespace duvazedi
