// DesktopEnvironment::Create with the platform's backends, where no display is needed.
#include "duvazedi/host/desktop_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/testing/host_test_util.h"

namespace duvazedi {
namespace {

TEST(DesktopEnvironmentTest, CreateWithoutAScreenLogsAndGivesNothing) {
  base::MessageLoop loop;
  SingleThreadHostContext context;
  setenv("DISPLAY", ":4093", 1);  // no server listens there
  logging::ScopedLogCapture log;
  EXPECT_FALSE(DesktopEnvironment::Create(&context));
  EXPECT_TRUE(log.Contains("Unable to create DesktopEnvironment"));
}

}  // namespace
}  // namespace duvazedi
