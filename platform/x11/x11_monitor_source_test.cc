// The X11 monitor source on a private Xvfb, whose monitors xrandr sets as an administrator
// (or a display tool) would.
#include "platform/x11/x11_monitor_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scoped_temp_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

class RecordingDelegate : public MonitorSource::Delegate {
 public:
  void OnMonitorsChanged(const std::vector<Monitor>& monitors) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(monitors);
    changed_.notify_all();
  }
  // Waits for the |n|th report (from 1) and answers it; empty after 10 s without it.
  std::vector<Monitor> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.size() >= n; })) {
      return {};
    }
    return reports_[n - 1];
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Monitor>> reports_;
};

std::string Describe(const std::vector<Monitor>& monitors) {
  std::string text;
  for (const Monitor& m : monitors) {
    text += m.name + " " + std::to_string(m.rect.left()) + "," + std::to_string(m.rect.top()) +
            " " + std::to_string(m.rect.width()) + "x" + std::to_string(m.rect.height()) +
            (m.primary ? " primary" : "") + "; ";
  }
  return text;
}

class X11MonitorSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(xvfb_.Start("1600x900x24")) << xvfb_.error(); }
  void Xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess xrandr(argv, xvfb_.display(), dir_.path() + "/xrandr.err");
    ASSERT_EQ(0, xrandr.Wait(10000));
  }

  XvfbProcess xvfb_;
  base::ScopedTempDir dir_{"zv-monitors."};
};

// The whole screen at first; then two monitors side by side, as set; one removed and
// another added while watching are each followed.
TEST_F(X11MonitorSourceTest, ReportsTheMonitorsAndEveryChange) {
  auto source = X11MonitorSource::Create(xvfb_.display());
  RecordingDelegate delegate;
  std::string error;
  ASSERT_TRUE(source->Start(&delegate, &error)) << error;
  EXPECT_EQ("screen 0,0 1600x900; ", Describe(delegate.WaitFor(1)));

  // The right one first: reports stay in left-to-right order whatever the order made.
  Xrandr({"--setmonitor", "right", "600/160x900/240+1000+0", "none"});
  Xrandr({"--setmonitor", "left", "1000/260x900/240+0+0", "screen"});
  std::vector<Monitor> two;
  for (size_t n = 2; n < 5 && two.size() != 2; ++n) two = delegate.WaitFor(n);
  EXPECT_EQ("left 0,0 1000x900; right 1000,0 600x900; ", Describe(two));

  Xrandr({"--delmonitor", "right"});
  const size_t seen = delegate.count();
  EXPECT_EQ("left 0,0 1000x900; ", Describe(delegate.WaitFor(seen + 1)));
  Xrandr({"--setmonitor", "below", "400/100x300/80+1000+600", "none"});
  EXPECT_EQ("left 0,0 1000x900; below 1000,600 400x300; ", Describe(delegate.WaitFor(seen + 2)));

  source->Stop();
  const size_t stopped = delegate.count();
  Xrandr({"--delmonitor", "below"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(stopped, delegate.count());
}

}  // namespace
}  // namespace duvazedi
