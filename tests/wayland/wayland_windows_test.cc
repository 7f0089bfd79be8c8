// The local user's windows on headless sway: on the compositor's overlay layer, above an
// application's fullscreen window, where the local user can always reach them. The test's
// thread is the UI thread; GTK opens sway's display once for the whole process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>

#include "base/message_loop.h"
#include "base/message_pump_glib.h"
#include "duvazedi/host/input/input_sink.h"
#include "platform/gtk/continue_dialog_gtk.h"
#include "platform/gtk/disconnect_bar_gtk.h"
#include "platform/gtk/gtk_ui_thread.h"
#include "platform/wayland/wlr_input_sink.h"
#include "tests/support/headless_wayland.h"
#include "tests/support/piped_process.h"
#include "tests/support/scoped_environment.h"

#ifndef ZV_WAYLAND_WINDOW
#error "ZV_WAYLAND_WINDOW must name zv-wayland-window"
#endif

namespace duvazedi {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kBorderColour = 0x21AF1C;
// The application's window, fullscreen under the local user's windows.
constexpr uint32_t kApplicationColour = 0x203040;

struct Bounds {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  bool empty() const { return right < left; }
};

Bounds BoundsOf(const std::vector<uint32_t>& screen, uint32_t rgb) {
  Bounds b;
  for (int y = 0; y < kHeight && !screen.empty(); ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (screen[static_cast<size_t>(y) * kWidth + x] != rgb) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

UiStrings Strings() {
  UiStrings strings;
  strings.product_name = u"Zevodederi";
  strings.disconnect_message = u"Your desktop is currently being shared with $1.";
  strings.disconnect_button_text = u"Disconnect";
  strings.disconnect_button_text_plus_shortcut = u"Disconnect (Ctrl+Alt+Esc)";
  strings.continue_prompt = u"Continue sharing?";
  strings.continue_button_text = u"Continue";
  strings.stop_sharing_button_text = u"Stop Sharing";
  return strings;
}

class WaylandWindowsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway_ = new HeadlessSway();
    if (!sway_->Start(kWidth, kHeight, &setup_error_)) return;
    environment_ = new ScopedEnvironment(sway_->Environment());
    setenv("GDK_BACKEND", "wayland", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    window_ = new PipedProcess();
    char colour[8];
    std::snprintf(colour, sizeof(colour), "%06x", kApplicationColour);
    std::string line;
    if (!window_->Start({ZV_WAYLAND_WINDOW, colour}, sway_->Environment(),
                        sway_->runtime_dir() + "/window.err", &setup_error_) ||
        !window_->ReadLine(15, &line) || line.rfind("ready", 0) != 0) {
      setup_error_ += "the application's window did not come up";
    }
  }
  static void TearDownTestSuite() {
    delete window_;
    delete environment_;
    delete sway_;
  }

  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    loop_ = std::make_unique<base::MessageLoop>(
        std::make_unique<base::MessagePumpGlib>(g_main_context_default()));
    ASSERT_TRUE(EnsureGtkOnUiThread());
  }
  void TearDown() override {
    if (!loop_) return;
    Pump(50);
    loop_.reset();
    g_main_context_release(g_main_context_default());
  }

  // Runs GTK for |ms| of real time.
  void Pump(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
  }
  // Screenshots (running GTK between them) until |ready| holds, for at most 10 s.
  std::vector<uint32_t> CaptureWhen(
      const std::function<bool(const std::vector<uint32_t>&)>& ready) {
    std::vector<uint32_t> screen;
    for (int i = 0; i < 100; ++i) {
      Pump(50);
      screen = sway_->Capture();
      if (ready(screen)) break;
    }
    return screen;
  }

  // The local user clicks at (x, y) with a pointer of their own.
  void Click(int x, int y) {
    std::unique_ptr<InputSink> mouse = WlrInputSink::Create();
    MouseInput input;
    input.flags = MouseInput::kMove | MouseInput::kAbsolute;
    input.dx = x * MouseInput::kAbsoluteMax / (kWidth - 1);
    input.dy = y * MouseInput::kAbsoluteMax / (kHeight - 1);
    std::string error;
    ASSERT_TRUE(mouse->SendInput(InputRecord::Mouse(input), &error)) << error;
    for (uint32_t flags : {MouseInput::kLeftDown, MouseInput::kLeftUp}) {
      Pump(50);
      input.flags = flags;
      ASSERT_TRUE(mouse->SendInput(InputRecord::Mouse(input), &error)) << error;
    }
  }

  static HeadlessSway* sway_;
  static ScopedEnvironment* environment_;
  static PipedProcess* window_;
  static std::string setup_error_;
  std::unique_ptr<base::MessageLoop> loop_;
};

HeadlessSway* WaylandWindowsTest::sway_ = nullptr;
ScopedEnvironment* WaylandWindowsTest::environment_ = nullptr;
PipedProcess* WaylandWindowsTest::window_ = nullptr;
std::string WaylandWindowsTest::setup_error_;

// Over a fullscreen application, the bar shows whole at the bottom centre of the screen,
// and the local user's click on Disconnect ends the session once. Wayland gives it no hot
// key, so the button does not offer one.
TEST_F(WaylandWindowsTest, TheBarIsAboveAFullscreenWindowAndItsButtonDisconnects) {
  DisconnectBarGtk bar;
  int disconnects = 0;
  bar.Show(Strings(), "helper@example.com", [&] { ++disconnects; });
  ASSERT_TRUE(bar.is_shown());
  EXPECT_TRUE(bar.is_overlay());
  EXPECT_FALSE(bar.has_hot_key());
  EXPECT_STREQ("Disconnect", gtk_button_get_label(GTK_BUTTON(bar.button())));
  const DisconnectBarLayout layout = bar.layout();
  const std::vector<uint32_t> screen = CaptureWhen([&](const std::vector<uint32_t>& s) {
    const Bounds b = BoundsOf(s, kBorderColour);
    return !b.empty() && b.right - b.left + 1 == layout.width;
  });
  const Bounds border = BoundsOf(screen, kBorderColour);
  ASSERT_FALSE(border.empty()) << "no bar on the screen";
  EXPECT_EQ(layout.width, border.right - border.left + 1);
  EXPECT_EQ(layout.height, border.bottom - border.top + 1);
  EXPECT_EQ(kHeight - 1, border.bottom);
  EXPECT_NEAR((kWidth - layout.width) / 2, border.left, 1);
  // The corners are cut: the application shows through them.
  EXPECT_EQ(kApplicationColour, screen[static_cast<size_t>(border.top) * kWidth + border.left]);

  Click(border.left + layout.button.x + layout.button.width / 2,
        border.top + layout.button.y + layout.button.height / 2);
  for (int i = 0; i < 100 && bar.is_shown(); ++i) Pump(20);
  EXPECT_FALSE(bar.is_shown());
  EXPECT_EQ(1, disconnects);
}

// The ten-minute prompt shows above the fullscreen application too, in the middle.
TEST_F(WaylandWindowsTest, TheContinuePromptIsAboveAFullscreenWindow) {
  ContinueDialogGtk dialog;
  dialog.Show(Strings(), [](bool) {});
  const std::vector<uint32_t> screen = CaptureWhen([](const std::vector<uint32_t>& s) {
    return !s.empty() &&
           s[static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2] != kApplicationColour;
  });
  ASSERT_FALSE(screen.empty());
  EXPECT_NE(kApplicationColour, screen[static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2]);
  dialog.Hide();
}

}  // namespace
}  // namespace duvazedi
