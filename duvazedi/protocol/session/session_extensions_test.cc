#include "duvazedi/protocol/session/session_extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/protocol/session/candidate_session_config.h"

namespace duvazedi {
namespace protocol {
namespace {

// Extensions written as "name" or "name:parameter=value".
SessionExtensions Make(const std::vector<std::string>& specs) {
  SessionExtensions extensions;
  for (const std::string& spec : specs) {
    SessionExtension extension;
    const size_t colon = spec.find(':');
    extension.name = spec.substr(0, colon);
    if (colon != std::string::npos) {
      const size_t equals = spec.find('=', colon);
      extension.parameters[spec.substr(colon + 1, equals - colon - 1)] = spec.substr(equals + 1);
    }
    extensions.Add(extension);
  }
  return extensions;
}

std::vector<std::string> Names(const SessionExtensions& extensions) {
  std::vector<std::string> names;
  for (const SessionExtension& extension : extensions.list()) names.push_back(extension.name);
  return names;
}

struct SelectCase {
  const char* name;
  std::vector<std::string> host;
  std::vector<std::string> client;
  std::vector<std::string> agreed;  // names, in the client's order
  int max_fps;
};

class SessionExtensionsSelectTest : public ::testing::TestWithParam<SelectCase> {};

// The host meets its set with the client's offer through the session config, as it does
// for a real session-initiate.
TEST_P(SessionExtensionsSelectTest, HostMeetsTheClientsOffer) {
  const SelectCase& c = GetParam();
  auto host = CandidateSessionConfig::CreateDefault();
  *host->mutable_extensions() = Make(c.host);
  auto client = CandidateSessionConfig::CreateDefault();
  *client->mutable_extensions() = Make(c.client);
  SessionConfig config;
  ASSERT_TRUE(host->Select(client.get(), &config));
  EXPECT_EQ(c.agreed, Names(config.extensions()));
  EXPECT_EQ(c.max_fps, config.extensions().max_fps());
  // The client meets the answer with its offer and keeps it as it is.
  EXPECT_EQ(config.extensions(), client->extensions().SelectFrom(config.extensions()));
}

const char kCursor[] = "cursor";
const char kFps60[] = "frame-rate:max-fps=60";

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionExtensionsSelectTest,
    ::testing::Values(
        SelectCase{"ClientOffersNothing", {kCursor, kFps60}, {}, {}, 0},
        SelectCase{"OldHostKnowsNothing", {}, {kCursor, kFps60}, {}, 0},
        SelectCase{"Both",
                   {kCursor, kFps60},
                   {"frame-rate:max-fps=30", kCursor},
                   {"frame-rate", kCursor},
                   30},
        SelectCase{"FasterThanTheHostGivesTheHosts",
                   {kFps60},
                   {"frame-rate:max-fps=50"},
                   {"frame-rate"},
                   50},
        SelectCase{"SlowerIsAllowed", {kFps60}, {"frame-rate:max-fps=5"}, {"frame-rate"}, 5},
        SelectCase{"RateOutOfRange", {kFps60}, {"frame-rate:max-fps=61"}, {}, 0},
        SelectCase{"RateZero", {kFps60}, {"frame-rate:max-fps=0"}, {}, 0},
        SelectCase{"RateNotDecimal", {kFps60}, {"frame-rate:max-fps=6O"}, {}, 0},
        SelectCase{"RateWithoutParameter", {kFps60}, {"frame-rate"}, {}, 0},
        SelectCase{"UnknownToBoth", {"teleport", kCursor}, {"teleport", kCursor}, {kCursor}, 0},
        SelectCase{"OnlyOneSideHasIt", {kCursor}, {kFps60}, {}, 0}),
    base::NameMember());

TEST(SessionExtensionsTest, AddReplacesByName) {
  SessionExtensions extensions;
  extensions.AddFrameRate(20);
  extensions.AddCursor();
  extensions.AddFrameRate(60);
  EXPECT_EQ((std::vector<std::string>{"frame-rate", "cursor"}), Names(extensions));
  EXPECT_EQ(60, extensions.max_fps());
  EXPECT_TRUE(extensions.Has(SessionExtensions::kCursor));
  EXPECT_FALSE(SessionExtensions().Has(SessionExtensions::kCursor));
}

// A host that answered with more than was offered gets no more than the offer.
TEST(SessionExtensionsTest, TheClientNeverTakesMoreThanItOffered) {
  const SessionExtensions offer = Make({"frame-rate:max-fps=30"});
  const SessionExtensions answer = Make({"frame-rate:max-fps=60", kCursor});
  const SessionExtensions taken = offer.SelectFrom(answer);
  EXPECT_EQ((std::vector<std::string>{"frame-rate"}), Names(taken));
  EXPECT_EQ(30, taken.max_fps());
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
