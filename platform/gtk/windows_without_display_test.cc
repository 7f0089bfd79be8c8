// Without an X display the windows log and show nothing; the continue prompt's callback
// never runs. (Each test runs in a process of its own, where GTK has not been opened yet.)
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/testing/scoped_log_capture.h"
#include "platform/gtk/continue_dialog_gtk.h"
#include "platform/gtk/disconnect_bar_gtk.h"

namespace duvazedi {
namespace {

class WindowsWithoutDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  }
  void TearDown() override { g_main_context_release(g_main_context_default()); }
};

TEST_F(WindowsWithoutDisplayTest, TheContinuePromptLogsAndIsSkipped) {
  logging::ScopedLogCapture log;
  ContinueDialogGtk dialog;
  bool answered = false;
  dialog.Show(UiStrings(), [&](bool) { answered = true; });
  EXPECT_FALSE(dialog.is_shown());
  EXPECT_EQ(log.Count("Unable to create Disconnect dialog for remoting."), 1) << log.Text();
  dialog.Hide();
  EXPECT_FALSE(answered);
  // It may be asked again; it fails the same way.
  dialog.Show(UiStrings(), [&](bool) { answered = true; });
  EXPECT_FALSE(dialog.is_shown());
}

TEST_F(WindowsWithoutDisplayTest, TheDisconnectBarLogsAndShowsNothing) {
  logging::ScopedLogCapture log;
  DisconnectBarGtk bar;
  bar.Show(UiStrings(), "helper@example.com", [] { FAIL() << "disconnect without a bar"; });
  EXPECT_FALSE(bar.is_shown());
  EXPECT_FALSE(bar.has_hot_key());
  EXPECT_TRUE(log.Contains("Unable to show the disconnect window: no display")) << log.Text();
  bar.Hide();
}

}  // namespace
}  // namespace duvazedi
