// The It2Me user interface with the real GTK windows on a real X desktop (Xvfb with
// openbox): a real ZevodederiHost (with a fake session manager and desktop) and its UI
// share the test's thread, whose loop runs GTK and keeps the UI timers on a clock only the
// test moves, so ten minutes pass in no time while the windows are clicked for real.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/ui/testing/fake_local_input_monitor.h"
#include "duvazedi/host/zevodederi_host.h"
#include "platform/gtk/continue_window_gtk.h"
#include "platform/gtk/disconnect_window_gtk.h"
#include "tests/windows/window_test.h"

namespace duvazedi {
namespace {

const char kAlice[] = "alice@example.com/zevodederi";
constexpr int kKeyA = 0x41;

base::TimeDelta Minutes(double minutes) {
  return base::TimeDelta::FromMilliseconds(static_cast<int64_t>(minutes * 60 * 1000));
}
constexpr base::TimeDelta kOneMs = base::TimeDelta::FromMilliseconds(1);

class It2MeHostUserInterfaceGtkTest : public WindowTest {
 protected:
  const base::TickClock* LoopClock() override { return &clock_; }

  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    harness_ = std::make_unique<HostHarness>();
    observer_.events = &host_events_;
    host()->AddStatusObserver(&observer_);
    UiStrings strings;
    strings.product_name = u"Zevodederi Test";
    host()->SetUiStrings(strings);

    ui_ = std::make_unique<It2MeHostUserInterface>(host(), harness_->context());
    auto disconnect_window = std::make_unique<DisconnectWindowGtk>();
    auto continue_window = std::make_unique<ContinueWindowGtk>();
    disconnect_window_ = disconnect_window.get();
    continue_window_ = continue_window.get();
    ui_->Init(std::move(disconnect_window), std::move(continue_window),
              std::make_unique<FakeLocalInputMonitor>(&monitor_log_));
    host()->Start();
  }

  void TearDown() override {
    if (harness_) {
      host()->Shutdown(base::Closure());
      loop()->RunUntilIdle();
      ui_->Teardown();
      ui_.reset();
      host()->RemoveStatusObserver(&observer_);
      harness_.reset();
    }
    WindowTest::TearDown();
  }

  ZevodederiHost* host() { return harness_->host(); }
  const DisconnectBarGtk& bar() const { return disconnect_window_->bar(); }
  const ContinueDialogGtk& dialog() const { return continue_window_->dialog(); }

  // Alice's session authenticates; the clock counts from here.
  void AuthenticateAlice() {
    harness_->Authenticate(harness_->Accept(kAlice));
    start_ = clock_.NowTicks();
  }

  // Moves the clock to |since_start| after Alice authenticated and runs what became due.
  void AdvanceTo(base::TimeDelta since_start) {
    clock_.Advance(start_ + since_start - clock_.NowTicks());
    loop()->RunUntilIdle();
  }

  bool KeyGetsThrough() {
    harness_->injector()->Take();
    harness_->SendKey(kAlice, kKeyA, true);
    harness_->SendKey(kAlice, kKeyA, false);
    return !harness_->injector()->Take().empty();
  }

  int Shutdowns() const { return std::count(host_events_.begin(), host_events_.end(), "shutdown"); }

  // Whether the screen shows the bar whole, or the prompt's buttons, right now (after
  // waiting for it to).
  bool BarOnScreen() {
    if (!bar().is_shown()) return false;
    const int width = bar().layout().width, height = bar().layout().height;
    Box b = CaptureWhen([&](const Screenshot& s) {
              Box g = s.BoundsOf(kBorderColour);
              return g.width == width && g.height == height;
            }).BoundsOf(kBorderColour);
    return b.width == width && b.height == height;
  }
  bool DialogOnScreen() {
    if (!dialog().is_shown() || !RunUntil([&] { return gtk_widget_get_mapped(dialog().window()); }))
      return false;
    auto ready = [&](const Screenshot& s) {
      // Asked anew each time: the window manager may still be placing the dialog.
      return s.InkPixels(ScreenBox(dialog().continue_button())) > 20;
    };
    const bool shown = ready(CaptureWhen(ready));
    last_dialog_ = ScreenBox(dialog().window());
    return shown;
  }
  // Neither window shows anywhere on the screen: no border, and the desktop where the prompt
  // last was.
  bool ScreenClear() {
    auto clear = [&](const Screenshot& s) {
      return s.BoundsOf(kBorderColour).width == 0 &&
             (last_dialog_.width == 0 ||
              s.At(Centre(last_dialog_).x, Centre(last_dialog_).y) == TestDesktop::kRootColour);
    };
    return clear(CaptureWhen(clear));
  }
  void ClickOn(GtkWidget* widget) {
    const Box box = ScreenBox(widget);
    desktop_->Click(Centre(box).x, Centre(box).y);
  }

  base::TestTickClock clock_;
  std::unique_ptr<HostHarness> harness_;
  std::vector<std::string> host_events_;
  RecordingStatusObserver observer_;
  std::vector<std::string> monitor_log_;
  DisconnectWindowGtk* disconnect_window_ = nullptr;  // owned by ui_
  ContinueWindowGtk* continue_window_ = nullptr;      // owned by ui_
  std::unique_ptr<It2MeHostUserInterface> ui_;
  base::TimeTicks start_;
  Box last_dialog_;
};

// Authenticated -> bar -> prompt at 10 min -> Continue -> prompt at 20 min -> no answer ->
// shutdown at 21 min, both windows gone.
TEST_F(It2MeHostUserInterfaceGtkTest, PromptsEveryTenMinutesAndShutsDownAMinuteAfterNoAnswer) {
  AuthenticateAlice();
  ASSERT_TRUE(BarOnScreen());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(bar().label())),
               "Your desktop is currently being shared with \u2068alice@example.com\u2069.");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(bar().window())), "Zevodederi Test");

  AdvanceTo(Minutes(10) - kOneMs);
  EXPECT_FALSE(dialog().is_shown());
  AdvanceTo(Minutes(10));
  ASSERT_TRUE(DialogOnScreen());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog().window())), "Zevodederi Test");
  EXPECT_TRUE(BarOnScreen());  // the bar stays while the prompt asks
  EXPECT_FALSE(KeyGetsThrough()) << "the client's input is held back while the user is asked";
  Save(desktop_->Capture(), "it2me_prompt_at_10_minutes");

  ClickOn(dialog().continue_button());
  ASSERT_TRUE(RunUntil([&] { return !dialog().is_shown(); }));
  EXPECT_TRUE(KeyGetsThrough());
  AdvanceTo(Minutes(11));
  EXPECT_EQ(Shutdowns(), 0) << "the minute to answer no longer counts";

  AdvanceTo(Minutes(20) - kOneMs);
  EXPECT_FALSE(dialog().is_shown());
  AdvanceTo(Minutes(20));
  ASSERT_TRUE(DialogOnScreen());
  EXPECT_FALSE(KeyGetsThrough());

  AdvanceTo(Minutes(21) - kOneMs);
  EXPECT_EQ(Shutdowns(), 0);
  EXPECT_TRUE(dialog().is_shown());
  AdvanceTo(Minutes(21));
  ASSERT_TRUE(RunUntil([&] { return Shutdowns() > 0; }));
  EXPECT_FALSE(dialog().is_shown());
  EXPECT_FALSE(bar().is_shown());
  EXPECT_TRUE(ScreenClear());
  EXPECT_EQ(Shutdowns(), 1);
  EXPECT_EQ(monitor_log_, (std::vector<std::string>{"monitor start", "monitor stop"}));
}

TEST_F(It2MeHostUserInterfaceGtkTest, StopSharingAtThePromptShutsTheHostDown) {
  AuthenticateAlice();
  ASSERT_TRUE(BarOnScreen());
  AdvanceTo(Minutes(10));
  ASSERT_TRUE(DialogOnScreen());
  ClickOn(dialog().stop_button());
  ASSERT_TRUE(RunUntil([&] { return Shutdowns() > 0; }));
  EXPECT_FALSE(bar().is_shown());
  EXPECT_TRUE(ScreenClear());
  EXPECT_EQ(Shutdowns(), 1);
}

struct DisconnectCase {
  const char* name;
  bool hot_key;
};

class It2MeDisconnectTest : public It2MeHostUserInterfaceGtkTest,
                            public testing::WithParamInterface<DisconnectCase> {};

TEST_P(It2MeDisconnectTest, ShutsTheHostDownOnce) {
  AuthenticateAlice();
  ASSERT_TRUE(BarOnScreen());
  if (GetParam().hot_key) {
    desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  } else {
    ClickOn(bar().button());
  }
  ASSERT_TRUE(RunUntil([&] { return Shutdowns() > 0; }));
  EXPECT_FALSE(bar().is_shown());
  EXPECT_TRUE(ScreenClear());
  // Pressing again, and the ten minutes passing, change nothing.
  desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  AdvanceTo(Minutes(30));
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(Shutdowns(), 1);
  EXPECT_FALSE(dialog().is_shown());
  EXPECT_EQ(
      std::count(host_events_.begin(), host_events_.end(), std::string("disconnected ") + kAlice),
      1);
}

INSTANTIATE_TEST_SUITE_P(Ways, It2MeDisconnectTest,
                         testing::Values(DisconnectCase{"Button", false},
                                         DisconnectCase{"CtrlAltEsc", true}),
                         base::NameMember());

}  // namespace
}  // namespace duvazedi
