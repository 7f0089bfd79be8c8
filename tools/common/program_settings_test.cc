#include "tools/common/program_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/scoped_env.h"
#include "base/testing/scoped_temp_dir.h"

namespace duvazedi {
namespace {

using Kind = SettingKey::Kind;

const std::vector<SettingKey> kKeys = {
    {"server", Kind::kOption},
    {"one-to-one", Kind::kFlag},
    {"xmpp-ca-file", Kind::kEnvironment},
    {"xmpp-port", Kind::kEnvironment, IsPortNumber, "a port number, 1 to 65535"},
};

class ProgramSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  // Writes FOLDER/test.conf and answers FOLDER.
  std::string Write(const std::string& folder, const std::string& text) {
    const std::string path = dir_.path() + "/" + folder;
    mkdir(path.c_str(), 0700);
    std::ofstream(path + "/test.conf") << text;
    return path;
  }
  // A parser that takes --server, --one-to-one and --help, and refuses "bad" servers.
  static bool Check(const std::vector<std::string>& argv, std::string* error) {
    EXPECT_EQ("--help", argv.back());
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--server" && argv[i + 1] == "bad") {
        *error = "--server needs HOST:PORT";
        return false;
      }
    }
    return true;
  }

  base::ScopedTempDir dir_{"zv-settings."};
  base::ScopedEnv ca_{"ZV_XMPP_CA_FILE", nullptr};
  base::ScopedEnv dirs_{"ZV_CONFIG_DIRS", nullptr};
  base::ScopedEnv home_{"HOME", "/home/someone"};
};

TEST_F(ProgramSettingsTest, FilesBecomeArgumentsAndVariablesTheUsersWinning) {
  const std::string machine = Write("etc",
                                    "# the machine's\nserver = a.example:5222\n"
                                    "xmpp-ca-file = /etc/ca.pem\none-to-one = false\n");
  const std::string user = Write("user",
                                 "server = b.example:5222\nxmpp-ca-file = ~/ca.pem\n"
                                 "one-to-one = true\n");
  ca_.Set(nullptr);
  dirs_.Set((machine + ":" + dir_.path() + "/missing:" + user).c_str());
  std::vector<std::string> argv = {"--server", "c.example:5222"};
  std::string error;
  ASSERT_TRUE(ApplyProgramSettings("test", kKeys, Check, &argv, &error)) << error;
  // Later arguments win: the user's over the machine's, the command line's over both.
  EXPECT_EQ((std::vector<std::string>{"--server", "a.example:5222", "--server", "b.example:5222",
                                      "--one-to-one", "--server", "c.example:5222"}),
            argv);
  EXPECT_STREQ("/home/someone/ca.pem", getenv("ZV_XMPP_CA_FILE"));
}

TEST_F(ProgramSettingsTest, TheEnvironmentWinsOverTheFiles) {
  dirs_.Set(Write("etc", "xmpp-ca-file = /etc/ca.pem\n").c_str());
  ca_.Set("/from/the/environment.pem");
  std::vector<std::string> argv;
  std::string error;
  ASSERT_TRUE(ApplyProgramSettings("test", kKeys, Check, &argv, &error)) << error;
  EXPECT_TRUE(argv.empty());
  EXPECT_STREQ("/from/the/environment.pem", getenv("ZV_XMPP_CA_FILE"));
}

TEST_F(ProgramSettingsTest, AnEmptyFolderListReadsNothing) {
  Write("etc", "server = a.example:5222\n");
  dirs_.Set("");
  std::vector<std::string> argv = {"--help"};
  std::string error;
  ASSERT_TRUE(ApplyProgramSettings("test", kKeys, Check, &argv, &error)) << error;
  EXPECT_EQ(std::vector<std::string>{"--help"}, argv);
  EXPECT_TRUE(SettingsFolders().empty());
}

TEST_F(ProgramSettingsTest, EachFaultNamesItsFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"unknown key", "sever = a:1\n", "test.conf: unknown key 'sever' (see --help)"},
      {"a section", "[client]\nserver = a:1\n", "test.conf: sections such as [client] are not"},
      {"not key = value", "server a:1\n", "test.conf: "},
      {"empty value", "server =\n", "test.conf: server has no value"},
      {"a flag's value", "one-to-one = yes\n", "test.conf: one-to-one is true or false, not 'yes'"},
      {"a value the program refuses", "server = bad\n", "test.conf: --server needs HOST:PORT"},
      {"a deployment value's check", "xmpp-port = 52x2\n",
       "test.conf: xmpp-port wants a port number, 1 to 65535, not '52x2'"},
  };
  for (const Case& c : cases) {
    dirs_.Set(Write(c.name, c.text).c_str());
    std::vector<std::string> argv = {"--server", "a:1"};
    std::string error;
    EXPECT_FALSE(ApplyProgramSettings("test", kKeys, Check, &argv, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(dir_.path() + "/" + c.name + "/")) << error;
    EXPECT_NE(std::string::npos, error.find(c.says)) << c.name << ": " << error;
    EXPECT_EQ(2u, argv.size()) << c.name << ": the command line was changed";
  }
}

// A deployment value the program would only warn about when it comes to use it (and then
// fall back to the default) is refused at the start, wherever it came from.
TEST_F(ProgramSettingsTest, ADeploymentValueIsCheckedInTheEnvironmentToo) {
  base::ScopedEnv port("ZV_XMPP_PORT", "70000");
  dirs_.Set(Write("etc", "xmpp-port = 5223\n").c_str());
  std::vector<std::string> argv;
  std::string error;
  EXPECT_FALSE(ApplyProgramSettings("test", kKeys, Check, &argv, &error));
  EXPECT_EQ("$ZV_XMPP_PORT wants a port number, 1 to 65535, not '70000'", error);
  port.Set(nullptr);
  ASSERT_TRUE(ApplyProgramSettings("test", kKeys, Check, &argv, &error)) << error;
  EXPECT_STREQ("5223", getenv("ZV_XMPP_PORT"));
}

TEST(ProgramSettingChecksTest, PortsAndServerLists) {
  struct Case {
    const char* value;
    bool port, servers;
  } cases[] = {
      {"5222", true, false},
      {"65535", true, false},
      {"0", false, false},
      {"65536", false, false},
      {"-1", false, false},
      {"", false, false},
      {"a.example:5222", false, true},
      {"a:1,[::1]:5222", false, true},
      {"a:1,", false, false},
      {",a:1", false, false},
      {"a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.port, IsPortNumber(c.value)) << "'" << c.value << "'";
    EXPECT_EQ(c.servers, IsServerList(c.value)) << "'" << c.value << "'";
  }
}

TEST_F(ProgramSettingsTest, UsageNamesEveryKeyAndItsVariable) {
  const std::string usage = SettingsUsage("client", kKeys);
  EXPECT_NE(std::string::npos, usage.find("/etc/zevodederi/client.conf")) << usage;
  EXPECT_NE(std::string::npos, usage.find("~/.config/zevodederi/client.conf")) << usage;
  EXPECT_NE(std::string::npos, usage.find("server, one-to-one (true or false)")) << usage;
  // A deployment value says what it is and which variable overrides it, on lines that
  // fit the terminal (help2man makes the man page of this text).
  EXPECT_NE(std::string::npos,
            usage.find("  xmpp-ca-file          PEM bundle the server's certificate must"))
      << usage;
  EXPECT_NE(std::string::npos, usage.find(" ($ZV_XMPP_CA_FILE)\n")) << usage;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 88u) << line;
}

}  // namespace
}  // namespace duvazedi
