// zevodederi-client through the real chain on headless Wayland desktops (sway and mutter):
// the host module in the plug-in container shares the compositor's screen, the local user
// presses Share at the host page in Chromium, and the helper's client, headless, types,
// points and keeps the last picture it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/testing/test_name.h"
#include "tests/client/host_chain.h"
#include "tests/support/headless_wayland.h"
#include "tools/common/png_file.h"

#if !defined(ZV_LOCAL_INPUT) || !defined(ZV_WAYLAND_WINDOW)
#error "ZV_LOCAL_INPUT and ZV_WAYLAND_WINDOW must name zv-local-input and zv-wayland-window"
#endif

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr char kFirstPicture[] = "zevodederi-client: first picture, ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Compositor { kSway, kMutter };

// One chain for each test: ctest runs every test in a process of its own anyway.
class WaylandClientIntegrationTest : public testing::TestWithParam<Compositor> {
 protected:
  void SetUp() override {
    std::unique_ptr<TestDesktop> desktop;
    if (sway()) {
      desktop = std::make_unique<HeadlessSway>();
    } else {
      desktop = std::make_unique<HeadlessMutter>();
    }
    chain_ = std::make_unique<HostChain>(std::move(desktop));
    std::string error;
    ASSERT_TRUE(chain_->Start(kWidth, kHeight, &error)) << error;
  }

  bool sway() const { return GetParam() == Compositor::kSway; }
  TestDesktop* desktop() { return chain_->wayland(); }
  std::string File(const std::string& name) { return chain_->work_dir() + "/" + name; }

  // The local user presses Share; starts a headless client with |extra| options for
  // |seconds| and waits for its first picture. Null (after saying why) on failure.
  std::unique_ptr<PipedProcess> StartClient(const std::vector<std::string>& extra, int seconds,
                                            const std::string& err_name) {
    std::string error;
    const std::string code = chain_->Share(&error);
    if (code.size() != 12) {
      ADD_FAILURE() << "no access code: " << error;
      return nullptr;
    }
    std::vector<std::string> args = chain_->ClientArgs(code);
    args.insert(args.end(), {"--headless", "--seconds", std::to_string(seconds)});
    args.insert(args.end(), extra.begin(), extra.end());
    std::unique_ptr<PipedProcess> client = chain_->StartClient(args, {}, File(err_name));
    if (!client) {
      ADD_FAILURE() << "cannot start the client";
      return nullptr;
    }
    client->CloseInput();
    std::string out;
    for (std::string line; client->ReadLine(60, &line);) {
      out += line + "\n";
      if (line.rfind(kFirstPicture, 0) == 0) return client;
    }
    ADD_FAILURE() << "no first picture: " << out << ReadFile(File(err_name));
    return nullptr;
  }

  // Waits for |client| to end, and for the page to be idle again; the client's status.
  int Finish(PipedProcess* client, int seconds) {
    for (std::string line; client->ReadLine(seconds, &line);) {
    }
    const int status = client->Wait(seconds);
    std::string error;
    EXPECT_TRUE(chain_->WaitIdle(&error)) << error;
    return status;
  }

  std::unique_ptr<HostChain> chain_;
};

// The client sends keys by position; the local user's layout decides the characters: the
// same presses give "zy/Q" under a US layout and "yz-Q" under a German one. On sway the
// local user's keyboard (the headless seat has none) is plugged in with the layout. Mutter
// without GNOME Shell keeps a US keymap (the shell sets the user's), so there only US can
// run. The helper clicks into the terminal once the disconnect bar is up: on GNOME the bar
// takes the keyboard when it shows.
TEST_P(WaylandClientIntegrationTest, TypedTextReachesTheTerminalUnderTheLocalLayout) {
  const std::string script = File("typing.script");
  std::ofstream(script) << "# focus the terminal, then type a line\n"
                           "500 move 200 90\n"
                           "550 click left\n"
                           "800 type zy/Q\n"
                           "900 key Enter\n";
  struct Case {
    const char* layout;
    const char* line;
  };
  std::vector<Case> cases = {{"us", "zy/Q\n"}};
  if (sway()) cases.push_back({"de", "yz-Q\n"});
  for (Case c : cases) {
    SCOPED_TRACE(c.layout);
    std::string error, line;
    PipedProcess keyboard;
    if (sway()) {
      ASSERT_TRUE(keyboard.Start({ZV_LOCAL_INPUT, "keyboard", c.layout}, desktop()->Environment(),
                                 File("keyboard.err"), &error))
          << error;
      ASSERT_TRUE(keyboard.ReadLine(10, &line) && line == "ready")
          << ReadFile(File("keyboard.err"));
    } else {
      ASSERT_TRUE(desktop()->SetKeyboardLayout(c.layout, &error)) << error;
    }
    const size_t before = chain_->TypedLines().size();
    std::unique_ptr<PipedProcess> client = StartClient({"--script", script}, 2, "typing.err");
    ASSERT_TRUE(client);
    EXPECT_EQ(0, Finish(client.get(), 30)) << ReadFile(File("typing.err"));
    EXPECT_EQ(c.line, chain_->TypedLines().substr(before));
  }
}

// Before Share, the page says what the local user loses on this desktop: no Ctrl+Alt+Esc
// on either; on sway, that the local mouse wins only once the helper pauses; on GNOME,
// that no further question comes.
TEST_P(WaylandClientIntegrationTest, ThePageSaysWhatThisDesktopTakesBeforeSharing) {
  std::string notice, error;
  ASSERT_TRUE(chain_->DesktopNotice(&notice, &error)) << error;
  EXPECT_NE(std::string::npos, notice.find("Ctrl+Alt+Esc does not stop sharing")) << notice;
  EXPECT_EQ(sway(), notice.find("once your helper pauses") != std::string::npos) << notice;
  EXPECT_EQ(!sway(), notice.find("asks no further question") != std::string::npos) << notice;
}

// The disconnect bar shows while the helper is connected (on GNOME it takes the keyboard
// then); no key of the helper's answers it: Enter and Space leave the session up.
TEST_P(WaylandClientIntegrationTest, TheHelpersKeysDoNotPressTheDisconnectBar) {
  const std::string script = File("keys.script");
  std::ofstream(script) << "500 key Enter\n"
                           "600 key Space\n";
  std::unique_ptr<PipedProcess> client = StartClient({"--script", script}, 2, "keys.err");
  ASSERT_TRUE(client);
  EXPECT_EQ(0, Finish(client.get(), 30)) << ReadFile(File("keys.err"));
}

// The client's last picture (lossless) is the compositor's own screenshot, pixel for
// pixel, taken while the helper is still connected (the disconnect bar shows).
TEST_P(WaylandClientIntegrationTest, TheLastPictureEqualsTheCompositorsScreenshot) {
  const std::string snapshot = File("last.png");
  std::unique_ptr<PipedProcess> client =
      StartClient({"--codec", "zip", "--snapshot", snapshot}, 3, "picture.err");
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<uint32_t> screen = desktop()->Capture();
  ASSERT_EQ(0, Finish(client.get(), 30)) << ReadFile(File("picture.err"));
  ASSERT_EQ(static_cast<size_t>(kWidth * kHeight), screen.size());
  RgbImage image;
  std::string error;
  ASSERT_TRUE(DecodePng(ReadFile(snapshot), &image, &error)) << error;
  ASSERT_EQ(kWidth, image.width);
  ASSERT_EQ(kHeight, image.height);
  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      differing += static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]) !=
                   screen[static_cast<size_t>(y) * kWidth + x];
    }
  }
  EXPECT_EQ(0, differing);
}

// The local user's mouse wins: after a movement of another program's pointer (the local
// user's, as far as the host can tell) the helper's pointer moves are dropped for a while,
// then they come through again. A fullscreen window of the local user's reports where the
// pointer goes; the helper moves between two places every quarter second, with a pause
// in which the local user moves the mouse.
TEST_P(WaylandClientIntegrationTest, ALocalPointerMovementPausesRemoteInput) {
  PipedProcess window;
  std::string error, line;
  ASSERT_TRUE(window.Start({ZV_WAYLAND_WINDOW, "808080"}, desktop()->Environment(),
                           File("window.err"), &error))
      << error;
  ASSERT_TRUE(window.ReadLine(15, &line) && line.rfind("ready", 0) == 0)
      << line << ReadFile(File("window.err"));

  const std::string script = File("pointing.script");
  {
    std::ofstream out(script);
    for (int at = 0; at <= 9000; at += 250) {
      if (at > 750 && at < 3000) continue;  // the local user moves the mouse in this pause
      const int place = at / 250 % 2 ? 210 : 200;
      out << at << " move " << place << " " << place << "\n";
    }
  }
  struct Motion {
    Clock::time_point at;
    int x, y;
  };
  std::mutex lock;
  std::vector<Motion> motions;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    for (std::string event; reading;) {
      if (!window.ReadLine(1, &event)) continue;
      Motion m{Clock::now(), 0, 0};
      if (std::sscanf(event.c_str(), "motion %d %d", &m.x, &m.y) != 2) continue;
      std::lock_guard<std::mutex> hold(lock);
      motions.push_back(m);
    }
  });
  auto remote_between = [&](Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> hold(lock);
    return std::count_if(motions.begin(), motions.end(), [&](const Motion& m) {
      return m.at >= from && m.at < to && (m.x == 200 || m.x == 210);
    });
  };

  std::unique_ptr<PipedProcess> client = StartClient({"--script", script}, 10, "pointing.err");
  const Clock::time_point first_picture = Clock::now();
  if (client) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    PipedProcess local;
    EXPECT_TRUE(local.Start(
        {ZV_LOCAL_INPUT, "pointer", "500", "400", std::to_string(kWidth), std::to_string(kHeight)},
        desktop()->Environment(), File("local.err"), &error))
        << error;
    EXPECT_EQ(0, local.Wait(15)) << ReadFile(File("local.err"));
    EXPECT_EQ(0, Finish(client.get(), 30)) << ReadFile(File("pointing.err"));
  }
  reading = false;
  reader.join();
  ASSERT_TRUE(client);

  Clock::time_point local_at{};
  for (const Motion& m : motions) {
    if (m.x == 500 && m.y == 400 && local_at == Clock::time_point{}) local_at = m.at;
  }
  ASSERT_NE(Clock::time_point{}, local_at) << "the local user's pointer never showed";
  EXPECT_GT(remote_between(first_picture, local_at), 0) << "the helper's pointer never moved";
  // The host sees the local movement a moment after the window does.
  EXPECT_EQ(0, remote_between(local_at + std::chrono::milliseconds(300),
                              local_at + std::chrono::milliseconds(1700)));
  EXPECT_GT(remote_between(local_at + std::chrono::milliseconds(2000), Clock::now()), 0)
      << "the helper's pointer did not come back";
  window.CloseInput();
  window.Wait(5);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandClientIntegrationTest,
                         testing::Values(Compositor::kSway, Compositor::kMutter),
                         base::NameFrom([](Compositor c) {
                           return c == Compositor::kSway ? "Sway" : "Mutter";
                         }));

}  // namespace
}  // namespace duvazedi
