/*
 * Checks the switch parser on a made-up argument list and on the test process's real one.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CommandLineTest, ReadsSwitchesAndTheirValues) {
  CommandLine line({"program", "--zevodederi-ipc=/run/user/1000/chan", "plain", "--flag",
                    "--empty=", "--twice=1", "--twice=2", "-x=1", "--", "--after=1"});
  EXPECT_EQ(line.GetSwitchValueASCII("zevodederi-ipc"), "/run/user/1000/chan");
  EXPECT_TRUE(line.HasSwitch("flag"));
  EXPECT_EQ(line.GetSwitchValueASCII("flag"), "");
  // An empty value still counts as given, which only HasSwitch can tell apart from a missing
  // switch.
  EXPECT_TRUE(line.HasSwitch("empty"));
  EXPECT_EQ(line.GetSwitchValueASCII("twice"), "2");
  // Single dashes, the program name and anything after "--" are not switches.
  EXPECT_FALSE(line.HasSwitch("x"));
  EXPECT_FALSE(line.HasSwitch("after"));
  EXPECT_FALSE(line.HasSwitch("program"));
  // A prefix of a given switch name does not match.
  EXPECT_FALSE(line.HasSwitch("zevodederi"));
}

TEST(CommandLineTest, CurrentProcessIsThisTestProgram) {
  CommandLine line = CommandLine::ForCurrentProcess();
  ASSERT_FALSE(line.argv().empty());
  // Holds only while the test binary keeps this text in its name or path.
  EXPECT_NE(line.argv()[0].find("zv_base_tests"), std::string::npos) << line.argv()[0];
}

}  // namespace
}  // namespace base
