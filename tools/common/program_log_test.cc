#include "tools/common/program_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/logging.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scoped_temp_dir.h"

namespace duvazedi {
namespace {

// The log path is shared by the whole process, so the fixture notes it before each test and puts
// it back afterwards; otherwise later tests would log to a path chosen here.
class ProgramLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    previous_path_ = logging::GetLogFilePath();
  }
  void TearDown() override { logging::SetLogFilePath(previous_path_); }

  base::ScopedTempDir dir_{"zv-program-log."};
  std::string previous_path_;
  base::ScopedEnv state_home_{"XDG_STATE_HOME"};  // the tests set it
};

TEST_F(ProgramLogTest, GoesUnderTheStateHomeInAPrivateFolder) {
  setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  std::string error;
  const std::string path = UseProgramLog("zevodederi-test", "", &error);
  ASSERT_EQ(dir_.path() + "/zevodederi/zevodederi-test.log", path) << error;
  struct stat info;
  ASSERT_EQ(0, stat((dir_.path() + "/zevodederi").c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  LOG(INFO) << "a line for the program's own log";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("a line for the program's own log"));
}

TEST_F(ProgramLogTest, AnAskedForFileWinsAndARelativeStateHomeIsIgnored) {
  setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(std::string(getenv("HOME")) + "/.local/state/zevodederi/p.log",
            ProgramLogPath("p", ""));
  std::string error;
  // Nothing has made the "run" folder before this, so the call must create it for a requested path
  // too.
  EXPECT_EQ(dir_.path() + "/run/client.log",
            UseProgramLog("p", dir_.path() + "/run/client.log", &error));
}

TEST_F(ProgramLogTest, AFileThatCannotBeWrittenIsSaid) {
  std::string error;
  // Folders cannot be created under /proc, even by root, so this fails whoever runs the test.
  EXPECT_EQ("", UseProgramLog("p", "/proc/zv-no-such-dir/p.log", &error));
  EXPECT_NE(std::string::npos, error.find("cannot write the log file /proc/zv-no-such-dir/p.log"))
      << error;
}

}  // namespace
}  // namespace duvazedi
