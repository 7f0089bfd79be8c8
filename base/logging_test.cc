/*
 * Checks the format of log lines, their route through handler, file and standard error, the log
 * file's mode, link and size rules, its default path, the CHECK macros and LogThrottle's counting.
 * LoggingTest points the log into its own temporary folder and installs RecordingHandler, which
 * copies each line into g_lines and answers with g_consume, so a test chooses whether lines travel
 * on to the file. Handler, path and levels are process-wide: the fixtures reset what they set, and
 * tests that change the size bound or the standard-error switch put those back themselves.
 */
#include "base/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_throttle.h"
#include "base/testing/death_test.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scoped_temp_dir.h"

namespace logging {
namespace {

// Holds its own copy of the text, since the string a handler gets belongs to the LogMessage and is
// gone once the log statement ends.
struct Line {
  LogSeverity severity;
  std::string file;
  int line;
  size_t message_start;
  std::string text;
};

// The hook is a plain function pointer, so what it sees goes into process-wide state.
std::mutex g_mutex;
// Never deleted, so the handler can still record a line logged during exit.
std::vector<Line>* g_lines = new std::vector<Line>();
bool g_consume = true;

// Logging from here would call the handler again and lock g_mutex, which this thread already
// holds.
bool RecordingHandler(LogSeverity severity, const char* file, int line, size_t message_start,
                      const std::string& str) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines->push_back({severity, file, line, message_start, str});
  return g_consume;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the tests.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    // Asking for the path works it out but opens nothing, so the default log file is not created
    // by this.
    old_path_ = GetLogFilePath();
    SetLogFilePath(dir_.path() + "/debug.log");
    old_vlog_ = GetVlogLevel();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_lines->clear();
      g_consume = true;
    }
    SetLogMessageHandler(&RecordingHandler);
  }
  void TearDown() override {
    SetLogMessageHandler(nullptr);
    SetVlogLevel(old_vlog_);
    // This also closes the descriptor on the file under dir_, which is destroyed only after
    // TearDown.
    SetLogFilePath(old_path_);
  }
  // Returns a copy made under the lock, so a test can look through it without holding g_mutex.
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *g_lines;
  }
  void set_consume(bool consume) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_consume = consume;
  }

  base::ScopedTempDir dir_{"zv_logging_test."};
  std::string old_path_;
  int old_vlog_ = 0;
};

struct SeverityCase {
  LogSeverity severity;
  const char* name;
};

TEST_F(LoggingTest, EveryLineHasThePrefixWithSeverityFileAndLine) {
  SetVlogLevel(2);
  // The statements below must stay on consecutive lines, with nothing put between them: this is
  // the number of the next line, and statement i is expected at line_info + i.
  int line_info = __LINE__ + 1;
  LOG(INFO) << "info " << 1;
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  LOG(ERROR_REPORT) << "report";
  VLOG(2) << "verbose two";
  VLOG(3) << "not shown";

  const SeverityCase expected[] = {{LOG_INFO, "INFO"},
                                   {LOG_WARNING, "WARNING"},
                                   {LOG_ERROR, "ERROR"},
                                   {LOG_ERROR_REPORT, "ERROR_REPORT"},
                                   {-2, "VERBOSE2"}};
  const char* messages[] = {"info 1", "warning", "error", "report", "verbose two"};
  std::vector<Line> got = lines();
  // VLOG(3) is above the level of 2 set at the start, so it never reaches the handler: five lines,
  // not six.
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].text);
    EXPECT_EQ(got[i].severity, expected[i].severity);
    EXPECT_EQ(got[i].line, line_info + static_cast<int>(i));
    // "[MMDD/HHMMSS:SEVERITY:file(line)] message\n"
    std::string format = "\\[[0-9]{4}/[0-9]{6}:" + std::string(expected[i].name) +
                         ":logging_test\\.cc\\(" + std::to_string(line_info + i) + "\\)\\] " +
                         messages[i] + "\n";
    EXPECT_THAT(got[i].text, ::testing::MatchesRegex(format));
    // The pattern proves only that the stamp is made of digits. %2d reads two at a time, so
    // "[0203/14" gives 2, 3 and 14 for the range checks.
    int month = 0, day = 0, hour = 0;
    ASSERT_EQ(3, std::sscanf(got[i].text.c_str(), "[%2d%2d/%2d", &month, &day, &hour));
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
    EXPECT_LE(hour, 23);
    // The prefix ends at message_start; what is left is the streamed text and the newline added by
    // the destructor.
    EXPECT_EQ(got[i].text.substr(got[i].message_start), std::string(messages[i]) + "\n");
  }
}

TEST_F(LoggingTest, SeverityNames) {
  const SeverityCase cases[] = {{LOG_INFO, "INFO"},   {LOG_WARNING, "WARNING"},
                                {LOG_ERROR, "ERROR"}, {LOG_ERROR_REPORT, "ERROR_REPORT"},
                                {LOG_FATAL, "FATAL"}, {-1, "VERBOSE1"},
                                {-3, "VERBOSE3"},     {-10, "VERBOSE10"}};
  for (const SeverityCase& c : cases) EXPECT_EQ(SeverityName(c.severity), c.name);
}

TEST_F(LoggingTest, HookThatConsumesKeepsLinesOutOfFileAndStderr) {
  ::testing::internal::CaptureStderr();
  LOG(ERROR) << "consumed error";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  // The only line was consumed, so the file was never opened and ReadFile gives an empty string.
  EXPECT_EQ(ReadFile(dir_.path() + "/debug.log").find("consumed error"), std::string::npos);
  ASSERT_EQ(lines().size(), 1u);
}

TEST_F(LoggingTest, UnconsumedLinesGoToDebugLogAndErrorsAlsoToStderr) {
  set_consume(false);
  ::testing::internal::CaptureStderr();
  LOG(INFO) << "plain info";
  LOG(WARNING) << "plain warning";
  LOG(ERROR) << "plain error";
  LOG(ERROR_REPORT) << "plain report";
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string file = ReadFile(dir_.path() + "/debug.log");
  for (const char* text : {"plain info", "plain warning", "plain error", "plain report"}) {
    EXPECT_NE(file.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(err.find("plain info"), std::string::npos);
  EXPECT_EQ(err.find("plain warning"), std::string::npos);
  // Finding part of the prefix shows that standard error gets the whole line, not just the
  // message.
  EXPECT_NE(err.find(":ERROR:logging_test.cc("), std::string::npos);
  EXPECT_NE(err.find("plain error"), std::string::npos);
  EXPECT_NE(err.find("plain report"), std::string::npos);
  // The hook saw them first, all four.
  EXPECT_EQ(lines().size(), 4u);
  // Appending: a second line lands after the first.
  LOG(INFO) << "second info";
  file = ReadFile(dir_.path() + "/debug.log");
  EXPECT_LT(file.find("plain info"), file.find("second info"));

  // A program that says its failures itself keeps the libraries' errors in the file only.
  logging::SetLogErrorsToStandardError(false);
  ::testing::internal::CaptureStderr();
  LOG(ERROR) << "quiet error";
  err = ::testing::internal::GetCapturedStderr();
  // TearDown does not restore this switch, so leaving it off would silence errors in the tests
  // that follow.
  logging::SetLogErrorsToStandardError(true);
  EXPECT_EQ(err.find("quiet error"), std::string::npos);
  EXPECT_NE(ReadFile(dir_.path() + "/debug.log").find("quiet error"), std::string::npos);
}

// lstat does not follow a symbolic link, so this is the mode of the path itself. A missing path
// gives 0, which equals none of the modes expected below.
unsigned Mode(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(LoggingTest, TheFileIsPrivateInFoldersMadePrivate) {
  set_consume(false);
  // A new file, in folders that did not exist.
  const std::string made = dir_.path() + "/state/zevodederi/p.log";
  SetLogFilePath(made);
  std::string error;
  // Opening alone makes the folders and the file, before any line is logged.
  ASSERT_TRUE(OpenLogFile(&error)) << error;
  LOG(INFO) << "into a new file";
  EXPECT_EQ(0600u, Mode(made));
  EXPECT_EQ(0700u, Mode(dir_.path() + "/state"));
  EXPECT_EQ(0700u, Mode(dir_.path() + "/state/zevodederi"));
  EXPECT_NE(std::string::npos, ReadFile(made).find("into a new file"));

  // One left readable by everyone (as "debug.log" was) is closed to them.
  const std::string old = dir_.path() + "/old.log";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the log appends to it.
  std::ofstream(old) << "kept\n";
  // Set explicitly, because the mode of a newly made file depends on the umask.
  ASSERT_EQ(0, chmod(old.c_str(), 0644));
  SetLogFilePath(old);
  LOG(INFO) << "appended";
  EXPECT_EQ(0600u, Mode(old));
  // Found at position 0, the old text shows that the file was appended to and not truncated.
  EXPECT_EQ(0u, ReadFile(old).find("kept\n"));

  // Not through a link, which in a shared folder could name someone else's file.
  ASSERT_EQ(0, symlink(old.c_str(), (dir_.path() + "/link.log").c_str()));
  SetLogFilePath(dir_.path() + "/link.log");
  EXPECT_FALSE(OpenLogFile(&error));
  // Only the start is compared, as the reason after it is the system's own error text.
  EXPECT_EQ(0u, error.find("cannot write the log file " + dir_.path() + "/link.log: ")) << error;
  // A failed OpenLogFile does not stop the next line from trying again; that try must be refused
  // as well.
  LOG(INFO) << "not through the link";
  EXPECT_EQ(std::string::npos, ReadFile(old).find("not through the link"));
}

TEST_F(LoggingTest, TheFileIsBegunAgainPastItsBoundKeepingOneBefore) {
  set_consume(false);
  const std::string path = dir_.path() + "/bounded.log";
  SetLogFilePath(path);
  SetLogFileMaxBytes(1000);
  // With a three-digit source line number, a line with a two-digit |i| takes 67 bytes: 14 of them
  // make 938, and a fifteenth would make 1005, past the bound. A full file therefore holds more
  // than 900 bytes, as expected of the renamed one below.
  for (int i = 0; i < 100; ++i) LOG(INFO) << "line " << i << " of the bounded log";
  SetLogFileMaxBytes(kDefaultLogFileMaxBytes);
  const std::string current = ReadFile(path);
  const std::string before = ReadFile(path + ".1");
  EXPECT_LE(current.size(), 1000u);
  EXPECT_GT(before.size(), 900u);
  EXPECT_LE(before.size(), 1000u);
  EXPECT_NE(std::string::npos, current.find("line 99 of"));
  // The hundred lines fill several files and each rotation replaces the ".1" before it, so the
  // earliest lines are gone from both.
  EXPECT_EQ(std::string::npos, (before + current).find("line 0 of"));
  // Whole lines only: each file starts a line and ends one.
  EXPECT_EQ('[', before[0]);
  EXPECT_EQ('\n', before.back());
  EXPECT_EQ(0600u, Mode(path));
  // A rename keeps the mode, so the older file stays as private as it was.
  EXPECT_EQ(0600u, Mode(path + ".1"));
}

// Needs no fixture, as these functions only build paths and open nothing. The expected
// "zv_base_tests" is the name of the running executable, so renaming the test program means
// changing it here.
TEST(LogFilePathTest, TheDefaultIsUnderTheStateHomeNamedAfterTheProgram) {
  base::ScopedEnv state("XDG_STATE_HOME", "/var/zv-state");
  base::ScopedEnv asked("ZV_LOG_FILE", nullptr);
  EXPECT_EQ("/var/zv-state/zevodederi/zv_base_tests.log", DefaultLogFilePath());
  asked.Set("/run/zv/host.log");
  EXPECT_EQ("/run/zv/host.log", DefaultLogFilePath());
  asked.Set("relative.log");  // not a place anyone chose on purpose
  EXPECT_EQ("/var/zv-state/zevodederi/zv_base_tests.log", DefaultLogFilePath());
  state.Set("relative/state");
  base::ScopedEnv home("HOME", "/home/zv");
  EXPECT_EQ("/home/zv/.local/state/zevodederi/p.log", StateLogPath("p"));
}

TEST_F(LoggingTest, DcheckNeverChangesBehaviour) {
  int evaluated = 0;
  DCHECK(++evaluated == 1);
  // Evaluated exactly once where debug checks are on, not at all where they are off.
  EXPECT_EQ(evaluated, DCHECK_IS_ON() ? 1 : 0);
  EXPECT_TRUE(lines().empty());
}

// Death tests run their body again in a child process that dies before any destructor
// runs, so the child must not make anything that needs cleaning up: its log goes nowhere.
class LoggingDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = GetLogFilePath();
    // Opening /dev/null creates nothing, and since it is not a regular file the log neither
    // changes its mode nor renames it.
    SetLogFilePath("/dev/null");
  }
  void TearDown() override {
    SetLogMessageHandler(nullptr);
    SetLogFilePath(old_path_);
  }
  std::string old_path_;
};

TEST_F(LoggingDeathTest, CheckFailureLogsConditionAndAborts) {
  // With no handler the fatal line takes the unconsumed way to standard error. The handler set in
  // the second case exists only in the child process, which dies with it.
  SetLogMessageHandler(nullptr);
  int one = 1;
  EXPECT_DEATH(CHECK(one == 2) << "extra",
               R"(:FATAL:logging_test\.cc\([0-9]+\)\] Check failed: one == 2\. extra)");
  // A hook that consumes the line does not keep the text off stderr for a fatal line.
  EXPECT_DEATH(
      {
        SetLogMessageHandler(&RecordingHandler);
        CHECK(one == 3);
      },
      R"(Check failed: one == 3\. )");
  EXPECT_DCHECK_DEATH(DCHECK(one == 4), R"(Check failed: one == 4\. )");
  EXPECT_DCHECK_DEATH(NOTREACHED(), R"(Check failed: false\. )");
}

}  // namespace
}  // namespace logging

namespace base {
namespace {

TEST(LogThrottleTest, LogsTheBurstThenPowersOfTenWithTheCount) {
  LogThrottle throttle(5);
  std::vector<int64_t> logged;
  std::vector<std::string> suffixes;
  for (int i = 0; i < 12345; ++i) {
    if (throttle.Allow()) {
      logged.push_back(throttle.count());
      suffixes.push_back(throttle.Suffix());
    }
  }
  // The burst gives 1 to 5 and the next power of ten is 10; 12345 occurrences pass 10000 but stop
  // short of 100000.
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 10, 100, 1000, 10000}), logged);
  // Index 4 is the fifth occurrence, the last of the burst and so without a count; index 5 is the
  // tenth.
  EXPECT_EQ("", suffixes[4]);
  EXPECT_EQ(" (10 times so far)", suffixes[5]);
  EXPECT_EQ(12345, throttle.count());
}

TEST(LogThrottleTest, ABurstPastTenStartsAtTheNextPowerOfTen) {
  LogThrottle throttle(10);
  int logged = 0;
  // The bool adds 1 or 0. The tenth occurrence is both the last of the burst and a power of ten,
  // and must be logged only once.
  for (int i = 0; i < 100; ++i) logged += throttle.Allow();
  EXPECT_EQ(11, logged);  // 1..10, then 100
}

}  // namespace
}  // namespace base
