// Connections opened from several threads at once, as the host's threads open theirs, with
// XAUTHORITY unset so that libXau builds the default authority file name on every connect.
// Under ThreadSanitizer any two of them left unserialised are reported as a race on libXau's
// buffer; in any build each must connect.
#include "platform/x11/x11_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

TEST(X11ConnectionTest, ThreadsConnectingAtOnceAllConnect) {
  XvfbProcess xvfb;
  ASSERT_TRUE(xvfb.Start("320x240x24")) << xvfb.error();
  // Set before any thread starts. libXau takes the default name only with XAUTHORITY
  // unset and HOME set; a home without an authority file is fine for Xvfb, which checks none.
  unsetenv("XAUTHORITY");
  if (!getenv("HOME")) setenv("HOME", "/", 1);

  constexpr int kThreads = 6;
  constexpr int kConnectsEach = 20;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // All start together, so that their first connects overlap.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < kConnectsEach; ++i) {
        int screen = -1;
        ScopedXcbConnection c = ConnectToXServer(xvfb.display().c_str(), &screen);
        if (!xcb_connection_has_error(c.get()) && screen == 0 && XcbScreen(c.get(), screen)) {
          ++connected;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(connected.load(), kThreads * kConnectsEach);
}

}  // namespace
}  // namespace duvazedi
