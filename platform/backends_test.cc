// The backends chosen in backends.cc, where they can be tested without a display.
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/capturer.h"
#include "gtest/gtest.h"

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

}  // namespace
}  // namespace duvazedi
