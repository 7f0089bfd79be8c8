// The backends chosen in backends.cc, where they can be tested without a display.
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/ui/continue_window.h"
#include "duvazedi/host/ui/disconnect_window.h"
#include "duvazedi/host/ui/local_input_monitor.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/proto/event.pb.h"
#include "gtest/gtest.h"
#include "platform/gtk/continue_window_gtk.h"
#include "platform/gtk/disconnect_window_gtk.h"
#include "platform/policy/json_policy_store.h"

namespace duvazedi {
namespace {

// Without a usable display Create fails cleanly: null, and an error in the log.
TEST(CapturerCreateTest, FailsCleanlyWithoutADisplay) {
  // An unset variable, an empty one, and a display number no server listens on.
  for (std::optional<const char*> display :
       {std::optional<const char*>(), std::optional<const char*>(""),
        std::optional<const char*>(":4093")}) {
    if (display) {
      setenv("DISPLAY", *display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    logging::ScopedLogCapture log;
    EXPECT_FALSE(Capturer::Create()) << (display ? *display : "(unset)");
    std::vector<std::string> errors = log.Messages(logging::LOG_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("Cannot capture the screen")) << errors[0];
  }
}

// The windows are GTK's; making them needs no display (GTK opens one at the first Show).
TEST(WindowsCreateTest, AreTheGtkWindows) {
  unsetenv("DISPLAY");
  std::unique_ptr<DisconnectWindow> disconnect_window = DisconnectWindow::Create();
  std::unique_ptr<ContinueWindow> continue_window = ContinueWindow::Create();
  EXPECT_TRUE(dynamic_cast<DisconnectWindowGtk*>(disconnect_window.get()));
  EXPECT_TRUE(dynamic_cast<ContinueWindowGtk*>(continue_window.get()));
}

// Without a display every injected event fails, is logged with why, and the host goes on.
TEST(EventExecutorCreateTest, WithoutADisplayEachEventIsLoggedAsFailed) {
  unsetenv("DISPLAY");
  base::MessageLoop loop;
  FakeCapturer capturer(ScreenSize(64, 64));
  std::unique_ptr<EventExecutor> executor = EventExecutor::Create(&loop, &capturer);
  ASSERT_TRUE(executor);
  logging::ScopedLogCapture log;
  protocol::MouseEvent move;
  move.set_x(1);
  move.set_y(2);
  executor->InjectMouseEvent(move);
  protocol::KeyEvent key;
  key.set_keycode(0x41);
  key.set_pressed(true);
  executor->InjectKeyEvent(key);
  EXPECT_EQ(log.Messages(logging::LOG_ERROR),
            (std::vector<std::string>{
                "Failed to inject a mouse move event: cannot connect to the X display",
                "Failed to inject a key event: cannot connect to the X display"}));
}

// Without a display the monitor cannot watch; that is logged, and hosts still start and
// stop.
TEST(LocalInputMonitorCreateTest, WithoutADisplayTheWatchFailsAndHostsStillComeAndGo) {
  unsetenv("DISPLAY");
  base::MessageLoop loop;
  SingleThreadHostContext context;
  FakeSignalStrategy signal("host@example.com/zevodederi");
  DesktopEnvironment desktop(&context, std::make_unique<FakeCapturer>(),
                             std::make_unique<RecordingInjector>());
  auto host = base::MakeRefCounted<ZevodederiHost>(&context, &signal, &desktop,
                                                   protocol::NetworkSettings());
  logging::ScopedLogCapture log;
  std::unique_ptr<LocalInputMonitor> monitor = LocalInputMonitor::Create();
  ASSERT_TRUE(monitor);
  monitor->Start(host.get());
  monitor->Stop();
  std::vector<std::string> errors = log.Messages(logging::LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("SetWindowHookEx failed: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("(cannot connect to the X display)"), std::string::npos) << errors[0];
  host->Shutdown(base::Closure());
  loop.RunUntilIdle();
}

// The policy files' places follow the user's configuration directory.
TEST(NatPolicyCreateTest, ReadsThePolicyFilesInTheirPlaces) {
  {
    base::ScopedEnv config_home("XDG_CONFIG_HOME", "/nonexistent-zv-config");
    policy_hack::JsonPolicyStore::Paths paths = policy_hack::JsonPolicyStore::DefaultPaths();
    EXPECT_EQ("/etc/zevodederi/policies/managed", paths.machine_dir);
    // GLib reads the variable once per process; either way the file is
    // zevodederi/policy.json under the configuration directory.
    EXPECT_NE(std::string::npos, paths.user_file.find("/zevodederi/policy.json"))
        << paths.user_file;
  }

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  std::unique_ptr<policy_hack::NatPolicy> policy =
      policy_hack::NatPolicy::Create(base::MessageLoopProxy::current());
  ASSERT_TRUE(policy);
  std::optional<bool> published;
  policy->StartWatching([&published](bool enabled) { published = enabled; });
  EXPECT_TRUE(base::RunLoopUntil([&published] { return published.has_value(); },
                                 base::TimeDelta::FromSeconds(5)));
  policy->StopWatching(nullptr);
}

}  // namespace
}  // namespace duvazedi
