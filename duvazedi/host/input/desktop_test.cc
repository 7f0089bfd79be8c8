#include "duvazedi/host/input/desktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/testing/scoped_env.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/input/thread_desktop_switcher.h"

namespace duvazedi {
namespace {

// Sets DISPLAY for the test and puts the old value back. Tests here run on one thread, so
// changing the environment is safe.
// WAYLAND_DISPLAY is cleared meanwhile, unless |wayland| names one.
class ScopedDisplay : public base::ScopedEnv {
 public:
  explicit ScopedDisplay(const char* value, const char* wayland = nullptr)
      : base::ScopedEnv("DISPLAY", value), wayland_("WAYLAND_DISPLAY", wayland) {}

 private:
  base::ScopedEnv wayland_;
};

// A thread's assigned desktop outlives a test; each test that assigns one runs on a thread
// of its own so that the next starts clean.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

std::string NameOf(const Desktop& desktop) {
  std::string name;
  EXPECT_TRUE(desktop.GetDesktopName(&name));
  return name;
}

TEST(DesktopTest, TheInputDesktopIsNamedAfterTheDisplay) {
  struct Case {
    const char* display;
    const char* name;  // null: no desktop
  };
  const Case cases[] = {
      {":0", ":0"},         {":7.0", ":7"},           {"host:10.1", "host:10"},
      {"unix:3", "unix:3"}, {"[::1]:12", "[::1]:12"}, {"nonsense", nullptr},
      {":", nullptr},       {":x", nullptr},          {":1x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    ScopedDisplay display(c.display);
    logging::ScopedLogCapture log;
    std::unique_ptr<Desktop> input = Desktop::GetInputDesktop();
    if (!c.name) {
      EXPECT_FALSE(input);
      EXPECT_TRUE(log.Contains("Failed to open the desktop receiving user input: ")) << log.Text();
      continue;
    }
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->owned());
    EXPECT_EQ(NameOf(*input), c.name);
  }
}

TEST(DesktopTest, WithoutADisplayThereIsNoThreadDesktop) {
  ScopedDisplay display(nullptr);
  logging::ScopedLogCapture log;
  EXPECT_FALSE(Desktop::GetThreadDesktop());
  EXPECT_TRUE(
      log.Contains("Failed to retrieve the handle of the desktop assigned to the current "
                   "thread: neither DISPLAY nor WAYLAND_DISPLAY is set"))
      << log.Text();
}

// A Wayland session without XWayland is one desktop, named after its socket; with an X
// display beside it, the X display names it as before.
TEST(DesktopTest, AWaylandSessionIsADesktop) {
  for (const char* x : {static_cast<const char*>(nullptr), ""}) {
    ScopedDisplay display(x, "wayland-1");
    std::unique_ptr<Desktop> input = Desktop::GetInputDesktop();
    ASSERT_TRUE(input);
    EXPECT_EQ(NameOf(*input), "wayland-1");
    std::unique_ptr<Desktop> thread = Desktop::GetThreadDesktop();
    ASSERT_TRUE(thread);
    EXPECT_TRUE(input->IsSame(*thread));
  }
  ScopedDisplay both(":2", "wayland-1");
  EXPECT_EQ(NameOf(*Desktop::GetInputDesktop()), ":2");
}

TEST(DesktopTest, AssignmentChangesOnlyTheCallingThread) {
  OnFreshThread([] {
    ScopedDisplay display(":1");
    std::unique_ptr<Desktop> thread_desktop = Desktop::GetThreadDesktop();
    ASSERT_TRUE(thread_desktop);
    EXPECT_FALSE(thread_desktop->owned());
    EXPECT_EQ(NameOf(*thread_desktop), ":1");

    display.Set(":2");
    std::unique_ptr<Desktop> other = Desktop::GetInputDesktop();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->AssignToThread());
    display.Set(":1");
    EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":2");
    std::string elsewhere;
    std::thread([&] { elsewhere = NameOf(*Desktop::GetThreadDesktop()); }).join();
    EXPECT_EQ(elsewhere, ":1");
    ASSERT_TRUE(thread_desktop->AssignToThread());
    EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":1");
  });
}

TEST(ThreadDesktopSwitcherTest, TheInputDesktopIsAlreadyTheThreadsOwn) {
  OnFreshThread([] {
    ScopedDisplay display(":3");
    ThreadDesktopSwitcher switcher;
    std::unique_ptr<Desktop> input = Desktop::GetInputDesktop();
    ASSERT_TRUE(input);
    // What the session event executor asks before every event: nothing to switch.
    EXPECT_TRUE(switcher.IsSame(*input));
    EXPECT_FALSE(switcher.assigned_desktop());
  });
}

TEST(ThreadDesktopSwitcherTest, SwitchesAwayAndBackToTheInitialDesktop) {
  OnFreshThread([] {
    ScopedDisplay display(":4");
    {
      ThreadDesktopSwitcher switcher;
      display.Set(":5");
      std::unique_ptr<Desktop> input = Desktop::GetInputDesktop();
      ASSERT_FALSE(switcher.IsSame(*input));
      ASSERT_TRUE(switcher.SetThreadDesktop(std::move(input)));
      ASSERT_TRUE(switcher.assigned_desktop());
      EXPECT_EQ(NameOf(*switcher.assigned_desktop()), ":5");
      EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":5");
      EXPECT_TRUE(switcher.IsSame(*Desktop::GetInputDesktop()));

      // The input desktop goes back to where the thread started: the switcher reverts and
      // keeps nothing assigned.
      display.Set(":4");
      input = Desktop::GetInputDesktop();
      ASSERT_FALSE(switcher.IsSame(*input));
      ASSERT_TRUE(switcher.SetThreadDesktop(std::move(input)));
      EXPECT_FALSE(switcher.assigned_desktop());
      EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":4");

      // Away again, then the switcher goes: the thread is put back.
      display.Set(":6");
      ASSERT_TRUE(switcher.SetThreadDesktop(Desktop::GetInputDesktop()));
      EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":6");
    }
    EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":4");
  });
}

TEST(ThreadDesktopSwitcherTest, WithoutAnInitialDesktopNothingIsTheSame) {
  OnFreshThread([] {
    std::optional<ThreadDesktopSwitcher> switcher;
    {
      ScopedDisplay display(nullptr);
      logging::ScopedLogCapture log;
      switcher.emplace();
    }
    ScopedDisplay display(":8");
    EXPECT_FALSE(switcher->IsSame(*Desktop::GetInputDesktop()));
    ASSERT_TRUE(switcher->SetThreadDesktop(Desktop::GetInputDesktop()));
    EXPECT_TRUE(switcher->IsSame(*Desktop::GetInputDesktop()));
    switcher.reset();
    // Nowhere to go back to: the thread keeps the desktop it was given.
    EXPECT_EQ(NameOf(*Desktop::GetThreadDesktop()), ":8");
  });
}

}  // namespace
}  // namespace duvazedi
