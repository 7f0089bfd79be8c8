#include "duvazedi/host/input/local_input_monitor_thread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/input/testing/fake_pointer_motion_source.h"

namespace duvazedi {
namespace {

constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// How many threads of this process are named "LocalInputMonitor" (of which the system keeps
// 15 characters). A joined thread may linger here for a moment, so this shows only that
// one exists.
int MonitorThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    count += name == std::string("LocalInputMonitor").substr(0, 15);
  }
  closedir(tasks);
  return count;
}

class RecordingReceiver : public LocalMouseMoveReceiver {
 public:
  void LocalMouseMoved(const ScreenPoint& position) override {
    std::lock_guard<std::mutex> lock(mutex_);
    positions_.push_back(position);
  }
  std::vector<ScreenPoint> positions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return positions_;
  }

 private:
  ~RecordingReceiver() override = default;
  std::mutex mutex_;
  std::vector<ScreenPoint> positions_;
};

constexpr auto Physical = &FakePointerMotionSource::Physical;
constexpr auto Injected = &FakePointerMotionSource::Injected;

class LocalInputMonitorThreadTest : public ::testing::Test {
 protected:
  LocalInputMonitorThread::SourceFactory Factory() {
    return FakePointerMotionSource::FactoryOf(control_);
  }
  void WaitUntilRunning() { ASSERT_TRUE(control_->WaitUntilRunning(1, kTimeout)); }

  std::shared_ptr<FakePointerMotionSource::Control> control_ =
      std::make_shared<FakePointerMotionSource::Control>();
};

TEST_F(LocalInputMonitorThreadTest, HostsShareOneThreadThatEndsWithTheLast) {
  auto first = base::MakeRefCounted<RecordingReceiver>();
  auto second = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(first, Factory());
  LocalInputMonitorThread::AddHostToInputMonitor(second, Factory());
  EXPECT_EQ(control_->sources_made(), 1);
  EXPECT_EQ(MonitorThreads(), 1);
  WaitUntilRunning();

  // Real movements reach both; injected ones neither.
  control_->Move(Physical(10, 20));
  control_->Move(Injected());
  control_->Move(Physical(-5, 7));
  ASSERT_TRUE(control_->WaitUntilDelivered(kTimeout));
  const std::vector<ScreenPoint> expected = {{10, 20}, {-5, 7}};
  EXPECT_EQ(first->positions(), expected);
  EXPECT_EQ(second->positions(), expected);

  // One host gone: the thread stays and serves the other.
  LocalInputMonitorThread::RemoveHostFromInputMonitor(first.get());
  EXPECT_EQ(MonitorThreads(), 1);
  control_->Move(Physical(1, 1));
  ASSERT_TRUE(control_->WaitUntilDelivered(kTimeout));
  EXPECT_EQ(first->positions().size(), 2u);
  EXPECT_EQ(second->positions().size(), 3u);

  // Both gone: the thread has been joined and its source destroyed; movements after that
  // reach nobody.
  LocalInputMonitorThread::RemoveHostFromInputMonitor(second.get());
  EXPECT_EQ(control_->sources_alive(), 0);
  control_->Move(Physical(2, 2));
  EXPECT_FALSE(control_->WaitUntilDelivered(base::TimeDelta::FromMilliseconds(50)));
  EXPECT_EQ(second->positions().size(), 3u);
  EXPECT_TRUE(first->HasOneRef() && second->HasOneRef());

  // A later host gets a new thread.
  LocalInputMonitorThread::AddHostToInputMonitor(first, Factory());
  EXPECT_EQ(control_->sources_made(), 2);
  EXPECT_TRUE(control_->WaitUntilRunning(1, kTimeout));
  LocalInputMonitorThread::RemoveHostFromInputMonitor(first.get());
  EXPECT_EQ(control_->sources_alive(), 0);
}

TEST_F(LocalInputMonitorThreadTest, AWatchThatCannotStartIsLoggedAndHostsStillComeAndGo) {
  logging::ScopedLogCapture log;
  control_->FailStart({5, "no display"});
  auto host = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(host, Factory());
  auto other = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(other, Factory());
  LocalInputMonitorThread::RemoveHostFromInputMonitor(other.get());
  LocalInputMonitorThread::RemoveHostFromInputMonitor(host.get());
  EXPECT_EQ(log.Messages(logging::LOG_ERROR),
            std::vector<std::string>{"SetWindowHookEx failed: 5 (no display)"});
  EXPECT_EQ(control_->sources_alive(), 0);
}

TEST_F(LocalInputMonitorThreadTest, AReadFailureIsLoggedAndEndsTheWatch) {
  logging::ScopedLogCapture log;
  auto host = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(host, Factory());
  WaitUntilRunning();
  control_->Move(Physical(3, 4));
  control_->FailRun({7, "the X connection broke"});
  EXPECT_TRUE(control_->WaitUntilRunning(0, kTimeout));
  EXPECT_EQ(host->positions(), (std::vector<ScreenPoint>{ScreenPoint{3, 4}}));
  LocalInputMonitorThread::RemoveHostFromInputMonitor(host.get());
  EXPECT_EQ(log.Messages(logging::LOG_ERROR),
            std::vector<std::string>{"GetMessage failed: 7 (the X connection broke)"});
}

TEST_F(LocalInputMonitorThreadTest, RemovingWithoutAThreadIsAConsistencyFailure) {
  auto host = base::MakeRefCounted<RecordingReceiver>();
  EXPECT_DEATH(LocalInputMonitorThread::RemoveHostFromInputMonitor(host.get()),
               "Check failed: g_local_input_monitor_thread. ");
}

}  // namespace
}  // namespace duvazedi
