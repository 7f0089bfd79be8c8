/*
 * Tests the JSON policy store at two levels: Load called directly under a hand-driven clock, and
 * the whole path from a changed file to a published value on a GLib loop in real time. The first
 * fixture writes files and checks the machine and user values Load hands back, moving the clock to
 * cross the settle time. The second puts a store behind a NatPolicy and records what is published,
 * so its tests compare the whole history and catch an extra value as well as a missing one. Both
 * keep their files in a temporary directory of their own.
 */
#include "platform/policy/json_policy_store.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_temp_dir.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/policy_hack/nat_policy.h"

namespace duvazedi {
namespace policy_hack {
namespace {

// Must be the name NatPolicy loads, or the files of the watch tests would change nothing that is
// published.
constexpr char kName[] = "RemoteAccessHostFirewallTraversal";

// Rewrites an existing file in place. The stream closes on return, so the text has left its buffer
// before the caller goes on.
void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// |value| goes in as raw JSON, so the caller picks its type: "0" gives an integer, and a JSON
// string has to bring its own quotes.
std::string Policy(const std::string& value) {
  return std::string("{\"") + kName + "\": " + value + "}";
}

class JsonPolicyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    paths_.machine_dir = dir_.path() + "/managed";
    paths_.user_file = dir_.path() + "/user/zevodederi/policy.json";
    // An ofstream makes no directories, so both must exist before a test writes into them.
    g_mkdir_with_parents(paths_.machine_dir.c_str(), 0755);
    g_mkdir_with_parents((dir_.path() + "/user/zevodederi").c_str(), 0755);
    // The 199 ms and 1 ms steps of the broken-file test count against this 200; change them
    // together.
    store_ = std::make_unique<JsonPolicyStore>(paths_, base::TimeDelta::FromMilliseconds(200));
  }

  PolicyStore::LoadResult Load(PolicyStore::Values* values) { return store_->Load(kName, values); }

  // Declared before |loop_|, which is given its address: members are destroyed in reverse order,
  // so the clock outlives the loop.
  base::TestTickClock clock_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_DEFAULT, &clock_};
  base::ScopedTempDir dir_{"zv-policy."};
  JsonPolicyStore::Paths paths_;
  std::unique_ptr<JsonPolicyStore> store_;
};

TEST_F(JsonPolicyStoreTest, BooleansAndIntegersCountAnythingElseIsNotSet) {
  const struct {
    const char* file;
    std::optional<bool> value;
  } cases[] = {
      {"true", true},   {"false", false}, {"0", false}, {"7", true}, {"-1", true},
      {"\"true\"", {}}, {"1.0", {}},      {"null", {}}, {"[1]", {}}, {"{\"a\": 1}", {}},
  };
  for (const auto& c : cases) {
    Write(paths_.user_file, Policy(c.file));
    PolicyStore::Values values;
    EXPECT_EQ(PolicyStore::kLoaded, Load(&values)) << c.file;
    // An empty optional differs from one holding false, so this tells "not set" apart from "turned
    // off".
    EXPECT_EQ(c.value, values.user) << c.file;
    EXPECT_FALSE(values.machine) << c.file;
  }
  // An array is well-formed JSON but can name no policy: it reads as not set at once, with no
  // settling.
  Write(paths_.user_file, "[true]");
  PolicyStore::Values values;
  EXPECT_EQ(PolicyStore::kLoaded, Load(&values));
  EXPECT_FALSE(values.user);
  Write(paths_.user_file, "{\"OtherPolicy\": false}");
  EXPECT_EQ(PolicyStore::kLoaded, Load(&values));
  EXPECT_FALSE(values.user);
}

// 30-other.json comes after 20-local.json but does not name the policy, so the true of 20 stands.
// 99-notes.txt would sort last and say false, but its ending keeps it out.
TEST_F(JsonPolicyStoreTest, MachineFilesInNameOrderTheLastThatNamesItDecides) {
  Write(paths_.machine_dir + "/10-site.json", Policy("false"));
  Write(paths_.machine_dir + "/20-local.json", Policy("true"));
  Write(paths_.machine_dir + "/30-other.json", "{\"Unrelated\": 1}");
  Write(paths_.machine_dir + "/99-notes.txt", Policy("false"));
  PolicyStore::Values values;
  EXPECT_EQ(PolicyStore::kLoaded, Load(&values));
  EXPECT_EQ(std::optional<bool>(true), values.machine);
  EXPECT_FALSE(values.user);
}

// A missing place is a final answer, not a half-written one, so the first Load already says
// kLoaded.
TEST_F(JsonPolicyStoreTest, NothingThereIsNotSet) {
  JsonPolicyStore store({dir_.path() + "/none", dir_.path() + "/none/policy.json"});
  PolicyStore::Values values;
  EXPECT_EQ(PolicyStore::kLoaded, store.Load(kName, &values));
  EXPECT_FALSE(values.machine);
  EXPECT_FALSE(values.user);
}

// The three broken texts are an empty file, an object cut off inside a value, and blank space.
// Each differs from the one before, so each starts a wait of its own: unsettled at 0 and 199 ms,
// counted as not set at exactly 200.
TEST_F(JsonPolicyStoreTest, BrokenFileIsUnsettledUntilItStaysTheSame) {
  for (const char* broken : {"", "{\"RemoteAccessHostFirewallTraversal\": fal", "  \n"}) {
    Write(paths_.user_file, broken);
    PolicyStore::Values values;
    EXPECT_EQ(PolicyStore::kUnsettled, Load(&values)) << broken;
    clock_.Advance(base::TimeDelta::FromMilliseconds(199));
    EXPECT_EQ(PolicyStore::kUnsettled, Load(&values)) << broken;
    clock_.Advance(base::TimeDelta::FromMilliseconds(1));
    EXPECT_EQ(PolicyStore::kLoaded, Load(&values)) << broken;
    EXPECT_FALSE(values.user);
  }
  // Growing content starts the wait again; a whole file reads at once.
  Write(paths_.user_file, "{");
  PolicyStore::Values values;
  EXPECT_EQ(PolicyStore::kUnsettled, Load(&values));
  clock_.Advance(base::TimeDelta::FromMilliseconds(150));
  Write(paths_.user_file, "{\"Remote");
  clock_.Advance(base::TimeDelta::FromMilliseconds(150));
  // 300 ms have passed since the first broken read, but this Load is the first to see these bytes,
  // so their wait only starts here.
  EXPECT_EQ(PolicyStore::kUnsettled, Load(&values));
  Write(paths_.user_file, Policy("0"));
  EXPECT_EQ(PolicyStore::kLoaded, Load(&values));
  EXPECT_EQ(std::optional<bool>(false), values.user);
}

// The watcher over real files and monitors on a GLib loop with real time.
class JsonPolicyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    paths_.machine_dir = dir_.path() + "/managed";
    paths_.user_file = dir_.path() + "/zevodederi/policy.json";
    g_mkdir_with_parents(paths_.machine_dir.c_str(), 0755);
    g_mkdir_with_parents((dir_.path() + "/zevodederi").c_str(), 0755);
  }
  // Stops the watching while |published_|, which the callback reaches through |this|, still
  // exists. |policy_| is null when a test ended before Start.
  void TearDown() override {
    if (policy_) policy_->StopWatching(nullptr);
  }
  // The store takes its own copy of |paths_|, so a test changes paths, or writes files meant to be
  // there from the beginning, before calling this. The first value is expected in |published_| on
  // return, without running the loop.
  void Start() {
    policy_ = NatPolicy::CreateWithStore(base::MessageLoopProxy::current(),
                                         std::make_unique<JsonPolicyStore>(paths_));
    policy_->StartWatching([this](bool enabled) { published_.push_back(enabled); });
  }
  // |count| is the total since Start, its first value included: 2 means one change after the
  // start.
  bool WaitForCount(size_t count) {
    return base::RunLoopUntil([&] { return published_.size() >= count; },
                              base::TimeDelta::FromSeconds(10));
  }

  // The store's inotify source needs a GLib main context to be read on; the other fixture never
  // starts watching and does without.
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  base::ScopedTempDir dir_{"zv-policy."};
  JsonPolicyStore::Paths paths_;
  std::unique_ptr<NatPolicy> policy_;
  std::vector<bool> published_;
};

// Truncates |path|, then writes |text| in two pieces with a pause between them, as a slow
// editor would, running the loop meanwhile so the monitor sees each step.
void RewriteSlowly(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(file);
  std::fflush(file);
  // The condition never holds, so the loop runs the full 60 ms. That is below the 200 ms settle
  // time, so the empty file does not last long enough to count as not set.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(60));
  std::fputs(text.substr(0, text.size() / 2).c_str(), file);
  // Without the flush this half would sit in the stdio buffer and the file would stay empty until
  // fclose.
  std::fflush(file);
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(60));
  std::fputs(text.substr(text.size() / 2).c_str(), file);
  std::fclose(file);
}

TEST_F(JsonPolicyWatchTest, FileRewrittenInPlaceNeverPublishesWhatItHeldHalfWay) {
  Write(paths_.user_file, Policy("false"));
  Start();
  ASSERT_EQ(std::vector<bool>{false}, published_);
  // The same value written anew: the empty and the half-written file would read as "not
  // set", which means enabled, and must not be published.
  RewriteSlowly(paths_.user_file, std::string("{\n  \"") + kName + "\": false\n}\n");
  // Three settle times long, so a value wrongly waiting to be published would have come out by
  // now.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(600));
  EXPECT_EQ(std::vector<bool>{false}, published_);
  // A real change written the same way is published once.
  RewriteSlowly(paths_.user_file, Policy("1"));
  ASSERT_TRUE(WaitForCount(2));
  // Runs on after the second value so that a surplus third one would show up.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(400));
  EXPECT_EQ((std::vector<bool>{false, true}), published_);
}

TEST_F(JsonPolicyWatchTest, FileRenamedIntoPlaceAndMachineFileAreSeen) {
  Start();
  ASSERT_EQ(std::vector<bool>{true}, published_);
  // In the same directory as the target, so the rename stays on one file system and the file
  // appears complete in one step.
  const std::string temp = dir_.path() + "/zevodederi/.policy.json.tmp";
  Write(temp, Policy("0"));
  ASSERT_EQ(0, std::rename(temp.c_str(), paths_.user_file.c_str()));
  ASSERT_TRUE(WaitForCount(2));
  EXPECT_EQ((std::vector<bool>{true, false}), published_);
  // The machine level wins over the user's false.
  const std::string machine_temp = paths_.machine_dir + "/.tmp";
  // This name does not end in .json, so the file plays no part until it is renamed.
  Write(machine_temp, Policy("true"));
  ASSERT_EQ(0, std::rename(machine_temp.c_str(), (paths_.machine_dir + "/50-nat.json").c_str()));
  ASSERT_TRUE(WaitForCount(3));
  EXPECT_EQ((std::vector<bool>{true, false, true}), published_);
}

TEST_F(JsonPolicyWatchTest, PolicyDirectoryMadeAfterTheStartIsSeen) {
  // None of the four directories below the temporary one exists yet, so the watch has to start
  // above them and follow as they are made.
  paths_.machine_dir = dir_.path() + "/etc/zevodederi/policies/managed";
  Start();
  ASSERT_EQ(std::vector<bool>{true}, published_);
  ASSERT_EQ(0, g_mkdir_with_parents(paths_.machine_dir.c_str(), 0755));
  const std::string temp = paths_.machine_dir + "/.tmp";
  Write(temp, Policy("false"));
  ASSERT_EQ(0, std::rename(temp.c_str(), (paths_.machine_dir + "/10-nat.json").c_str()));
  ASSERT_TRUE(WaitForCount(2));
  EXPECT_EQ((std::vector<bool>{true, false}), published_);
  // Removed and made again: still watched.
  std::filesystem::remove_all(dir_.path() + "/etc");
  // The removal has to be seen before the file is made again: false replaced by false would
  // publish nothing, and the count would stay at 2.
  ASSERT_TRUE(WaitForCount(3));
  ASSERT_EQ(0, g_mkdir_with_parents(paths_.machine_dir.c_str(), 0755));
  Write(paths_.machine_dir + "/10-nat.json", Policy("0"));
  ASSERT_TRUE(WaitForCount(4));
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), published_);
}

}  // namespace
}  // namespace policy_hack
}  // namespace duvazedi
