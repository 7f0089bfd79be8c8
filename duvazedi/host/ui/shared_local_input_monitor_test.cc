/*
 * Runs the monitor against a real host, with a fake pointer on the shared thread, to see which
 * movements arrive and that start and stop alternate. The test's own loop serves as the host's
 * network thread, so what the shared thread posts stays queued until the loop is run. Waiting on
 * the control object is what brings the two threads into step.
 */
#include "duvazedi/host/ui/shared_local_input_monitor.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/input/testing/fake_pointer_motion_source.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"

namespace duvazedi {
namespace {

constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

constexpr auto Physical = &FakePointerMotionSource::Physical;
constexpr auto Injected = &FakePointerMotionSource::Injected;

// The monitor in front of a real host, watching a fake pointer through the shared thread.
class SharedLocalInputMonitorTest : public ::testing::Test {
 protected:
  SharedLocalInputMonitorTest()
      : desktop_(&context_, std::make_unique<FakeCapturer>(),
                 std::make_unique<RecordingInjector>()) {
    host_ = base::MakeRefCounted<ZevodederiHost>(&context_, &signal_, &desktop_,
                                                 protocol::NetworkSettings());
  }
  // The loop is drained once so that the shutdown completes, and again after the reference is
  // dropped, while the context and desktop that the host points to still exist.
  ~SharedLocalInputMonitorTest() override {
    host_->Shutdown(base::Closure());
    loop_.RunUntilIdle();
    host_ = nullptr;
    loop_.RunUntilIdle();
  }

  LocalInputMonitorThread::SourceFactory Factory() {
    return FakePointerMotionSource::FactoryOf(control_);
  }
  void WaitUntilRunning() { ASSERT_TRUE(control_->WaitUntilRunning(1, kTimeout)); }

  std::shared_ptr<FakePointerMotionSource::Control> control_ =
      std::make_shared<FakePointerMotionSource::Control>();
  base::MessageLoop loop_;
  SingleThreadHostContext context_;
  FakeSignalStrategy signal_{"host@example.com/zevodederi"};
  DesktopEnvironment desktop_;
  scoped_refptr<ZevodederiHost> host_;
};

TEST_F(SharedLocalInputMonitorTest, TheHostHearsOfRealMovementsOnItsOwnThread) {
  SharedLocalInputMonitor monitor(Factory());
  monitor.Start(host_.get());
  WaitUntilRunning();
  control_->Move(Physical(100, 200));
  control_->Move(Injected());
  ASSERT_TRUE(control_->WaitUntilDelivered(kTimeout));

  // Delivery is observed through the loop's verbose log of the tasks it runs. Two movements were
  // made, one physical and one injected, so a count of 1 shows that the injected one was not
  // passed on.
  logging::ScopedLogCapture log;
  const int vlog = logging::GetVlogLevel();
  logging::SetVlogLevel(3);
  loop_.RunUntilIdle();
  logging::SetVlogLevel(vlog);
  EXPECT_EQ(log.Count("Running task duvazedi::ZevodederiHost::LocalMouseMoved"), 1) << log.Text();
  monitor.Stop();
  // With its only monitor stopped, the shared thread has given up its source, which is why the
  // restart below makes a second one.
  EXPECT_EQ(control_->sources_alive(), 0);

  // Started again after a stop, it monitors again.
  monitor.Start(host_.get());
  EXPECT_EQ(control_->sources_made(), 2);
  EXPECT_TRUE(control_->WaitUntilRunning(1, kTimeout));
  monitor.Stop();
}

// Each block runs in a child process, where the failed check ends the child alone. The expected
// text quotes the check's condition, so rewording that condition in the monitor breaks the match.
TEST_F(SharedLocalInputMonitorTest, StartAndStopMustAlternate) {
  EXPECT_DEATH(
      {
        SharedLocalInputMonitor monitor(Factory());
        monitor.Start(host_.get());
        monitor.Start(host_.get());
      },
      "Check failed: zevodederi_host_ == NULL. ");
  EXPECT_DEATH(
      {
        SharedLocalInputMonitor monitor(Factory());
        monitor.Stop();
      },
      "Check failed: zevodederi_host_ != NULL. ");
}

}  // namespace
}  // namespace duvazedi
