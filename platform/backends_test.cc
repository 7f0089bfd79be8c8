// The backends chosen in backends.cc, where they can be tested without a display.
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/capturer.h"
#include "duvazedi/host/continue_window.h"
#include "duvazedi/host/disconnect_window.h"
#include "gtest/gtest.h"
#include "platform/gtk/continue_window_gtk.h"
#include "platform/gtk/disconnect_window_gtk.h"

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

}  // namespace
}  // namespace duvazedi
