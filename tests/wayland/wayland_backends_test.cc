// The Wayland backends on real headless compositors, sway and mutter (through its own
// interfaces, and through the desktop portal as other desktops are shared): the captured
// picture, keys under the local user's layout, the local user's pointer, a still screen, and
// the portal's question with its restore token.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/thread.h"
#include "duvazedi/host/capture/screen_source_capturer.h"
#include "duvazedi/host/input/input_sink.h"
#include "duvazedi/host/input/keyboard_scan_codes.h"
#include "platform/desktop_session.h"
#include "platform/wayland/queued_motion_source.h"
#include "platform/wayland/streamed_desktop.h"
#include "platform/wayland/wlr_activity_motion_source.h"
#include "platform/wayland/wlr_input_sink.h"
#include "platform/wayland/wlr_screen_source.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_wayland.h"
#include "tests/support/scoped_environment.h"

#ifndef ZV_LOCAL_INPUT
#error "ZV_LOCAL_INPUT must name zv-local-input"
#endif

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

enum class Compositor { kSway, kMutter, kMutterPortal };

std::string Name(const testing::TestParamInfo<Compositor>& info) {
  switch (info.param) {
    case Compositor::kSway:
      return "Sway";
    case Compositor::kMutter:
      return "Mutter";
    case Compositor::kMutterPortal:
      return "MutterThroughThePortal";
  }
  return "";
}

// The portal's dialog, as the screen shows it (xdg-desktop-portal-gnome 43): Cancel and
// Share in its header (Share greyed until a monitor is picked), the rows below it white.
constexpr uint32_t kShareButton = 0x3584E4;
constexpr uint32_t kShareButtonGreyed = 0x90B7E7;
constexpr uint32_t kCancelButton = 0xD9D9D9;
constexpr uint32_t kRow = 0xFFFFFF;

struct Box {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  bool empty() const { return right < left; }
  int x() const { return (left + right) / 2; }
  int y() const { return (top + bottom) / 2; }
};

// The pixels of |rgb| within rows |top| to |bottom| and columns |left| to |right| of
// |screen|.
Box BoundsOf(const std::vector<uint32_t>& screen, uint32_t rgb, int top = 0, int bottom = kHeight,
             int left = 0, int right = kWidth) {
  Box box;
  for (int y = std::max(top, 0); y < std::min(bottom, kHeight) && !screen.empty(); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, kWidth); ++x) {
      if (screen[static_cast<size_t>(y) * kWidth + x] != rgb) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The dialog's Share button, greyed or not; empty when no dialog shows. It is the topmost
// pixel of either colour (a switch or a check box below it may be blue too).
Box ShareButton(const std::vector<uint32_t>& screen) {
  Box top;
  for (uint32_t colour : {kShareButton, kShareButtonGreyed}) {
    const Box box = BoundsOf(screen, colour);
    if (!box.empty() && (top.empty() || box.top < top.top)) top = box;
  }
  if (top.empty()) return Box();
  for (uint32_t colour : {kShareButton, kShareButtonGreyed}) {
    const Box button = BoundsOf(screen, colour, top.top, top.top + 40);
    if (!button.empty()) return button;
  }
  return Box();
}

void LocalClick(int x, int y) {
  const std::string command = std::string(ZV_LOCAL_INPUT) + " pointer " + std::to_string(x) + " " +
                              std::to_string(y) + " " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " click";
  EXPECT_EQ(0, system(command.c_str()));
}

enum class Answer { kShareWithControl, kShareScreen, kDecline };

// The local user at the portal's dialog on |desktop|: waits for it (false if none shows
// within 15 s), then declines, or allows remote interaction (the row's switch, off at
// first) or picks the monitor (the white row), and presses Share.
bool AnswerPortalDialog(HeadlessMutter* desktop, Answer answer) {
  std::vector<uint32_t> screen;
  Box share;
  for (int i = 0; i < 60 && share.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    screen = desktop->Capture();
    share = ShareButton(screen);
  }
  if (share.empty()) return false;
  // The dialog spans from Cancel, the first grey button of Share's row, to Share.
  int cancel = -1;
  for (int x = 0; x < share.left && cancel < 0; ++x) {
    if (screen[static_cast<size_t>(share.y()) * kWidth + x] == kCancelButton) cancel = x;
  }
  if (answer == Answer::kDecline) {
    // Cancel is the header's first grey button, left of the title.
    if (cancel < 0) {
      ADD_FAILURE() << "the dialog has no Cancel button";
      return false;
    }
    LocalClick(cancel + 20, share.y());
    return true;
  }
  const Box row = BoundsOf(screen, kRow, share.bottom + 1, share.bottom + 300, cancel, share.right);
  EXPECT_FALSE(row.empty()) << "the dialog has no row";
  if (answer == Answer::kShareWithControl) {
    LocalClick(row.right - 30, row.y());  // the switch at the row's end
  } else {
    LocalClick(row.x(), row.y());
  }
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Box enabled = BoundsOf(desktop->Capture(), kShareButton, share.top, share.bottom + 1);
    if (!enabled.empty()) {
      LocalClick(enabled.x(), enabled.y());
      return true;
    }
  }
  ADD_FAILURE() << "the dialog's Share button stayed greyed";
  return false;
}

// Opens the portal's desktop while the local user answers its question.
std::shared_ptr<StreamedDesktop> GetThroughThePortal(HeadlessMutter* desktop, Answer answer,
                                                     bool remote_control, std::string* error) {
  std::shared_ptr<StreamedDesktop> streamed;
  std::thread asking([&] {
    streamed = StreamedDesktop::Get(StreamedDesktop::PortalOpener(remote_control), error);
  });
  const bool answered = AnswerPortalDialog(desktop, answer);
  asking.join();
  EXPECT_TRUE(answered) << "the portal showed no dialog";
  return streamed;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntil(int ms, const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class WaylandBackendsTest : public testing::TestWithParam<Compositor> {
 protected:
  void StartDesktop(const std::string& layout = "us") {
    keyboard_.reset();
    variables_.reset();
    desktop_.reset();
    if (GetParam() == Compositor::kSway) {
      desktop_ = std::make_unique<HeadlessSway>();
    } else {
      desktop_ = std::make_unique<HeadlessMutter>();
    }
    streamed_.reset();
    std::string error;
    ASSERT_TRUE(desktop_->Start(kWidth, kHeight, &error)) << error;
    ASSERT_TRUE(desktop_->SetKeyboardLayout(layout, &error)) << error;
    variables_ = std::make_unique<ScopedEnvironment>(desktop_->Environment());
    ASSERT_EQ(GetParam() == Compositor::kSway ? DesktopSession::kWlroots : DesktopSession::kGnome,
              DetectDesktopSession());
    if (GetParam() == Compositor::kSway) {
      // The headless seat has no keyboard of its own: the local user's is plugged in.
      keyboard_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{ZV_LOCAL_INPUT, "keyboard", layout}, "",
          desktop_->runtime_dir() + "/keyboard.err");
      ASSERT_TRUE(keyboard_->WaitForLine("ready", 10000)) << "no local keyboard";
    }
  }
  void TearDown() override {
    keyboard_.reset();
    streamed_.reset();
    variables_.reset();
    desktop_.reset();
  }

  std::unique_ptr<ScreenSource> CreateScreenSource() {
    std::string error;
    std::unique_ptr<ScreenSource> source;
    if (GetParam() == Compositor::kSway) {
      source = WlrScreenSource::Create("", &error);
    } else if (StreamedDesktop* desktop = GetStreamedDesktop()) {
      source = desktop->CreateScreenSource();
    }
    EXPECT_TRUE(source) << error;
    return source;
  }
  std::unique_ptr<InputSink> CreateInputSink() {
    if (GetParam() == Compositor::kSway) return WlrInputSink::Create();
    StreamedDesktop* desktop = GetStreamedDesktop();
    return desktop ? desktop->CreateInputSink() : nullptr;
  }
  // Mutter's session, through its own interfaces or through the portal (the local user
  // allows remote control in its dialog); opened once per desktop.
  StreamedDesktop* GetStreamedDesktop() {
    if (streamed_) return streamed_.get();
    std::string error;
    if (GetParam() == Compositor::kMutter) {
      streamed_ = StreamedDesktop::Get(StreamedDesktop::MutterOpener(), &error);
    } else {
      streamed_ = GetThroughThePortal(static_cast<HeadlessMutter*>(desktop_.get()),
                                      Answer::kShareWithControl, true, &error);
    }
    EXPECT_TRUE(streamed_) << error;
    return streamed_.get();
  }

  // A terminal that appends each line typed into it to typed.txt.
  std::string StartTypingTerminal() {
    const std::string typed = desktop_->runtime_dir() + "/typed.txt";
    std::string error;
    EXPECT_TRUE(desktop_->StartTerminal({"sh", "-c", "cat >> \"$0\"", typed}, &error)) << error;
    return typed;
  }

  std::unique_ptr<HeadlessWayland> desktop_;
  std::unique_ptr<ScopedEnvironment> variables_;
  std::unique_ptr<ChildProcess> keyboard_;
  std::shared_ptr<StreamedDesktop> streamed_;
};

// What the capturer makes of the stream is the picture the compositor shows: every pixel of
// its own screenshot (grim for sway, a second screen cast for mutter).
TEST_P(WaylandBackendsTest, TheCapturedPictureEqualsTheCompositorsScreenshot) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  StartTypingTerminal();
  ScreenSourceCapturer capturer(CreateScreenSource());
  scoped_refptr<CaptureData> frame;
  // The terminal's first frames may still be on their way: capture until two agree.
  std::vector<uint32_t> screen;
  int differing = -1;
  for (int attempt = 0; attempt < 20 && differing != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capturer.InvalidateFullScreen();
    capturer.CaptureInvalidRegion(
        Capturer::CaptureCompletedCallback([&](scoped_refptr<CaptureData> data) { frame = data; }));
    screen = desktop_->Capture();
    ASSERT_TRUE(frame);
    ASSERT_EQ(static_cast<size_t>(kWidth) * kHeight, screen.size()) << "no screenshot";
    ASSERT_EQ(ScreenSize(kWidth, kHeight), frame->size());
    differing = 0;
    const uint8_t* pixels = frame->data_planes().data[0];
    const int stride = frame->data_planes().strides[0];
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = pixels + y * stride + 4 * x;
        differing += static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]) != screen[y * kWidth + x];
      }
    }
  }
  EXPECT_EQ(0, differing);
  // Not a blank screen: the terminal's white is there, and the desktop's own colour.
  EXPECT_NE(std::count(screen.begin(), screen.end(), 0xFFFFFFu), 0);
}

// The helper's keys are physical keys: the same presses give "zy/Q" under a US layout and
// "yz-Q" under a German one, and the first key of a session is not lost. Mutter without
// GNOME Shell has no way to take another layout than US (the shell sets it), so there the
// German case cannot run; mutter turns the evdev codes into characters with whatever
// keymap it has, as it does for a physical keyboard.
TEST_P(WaylandBackendsTest, KeysGiveTheLocalLayoutsCharacters) {
  struct Case {
    const char* layout;
    const char* line;
  };
  std::vector<Case> cases = {{"us", "zy/Q\n"}};
  if (GetParam() == Compositor::kSway) cases.push_back({"de", "yz-Q\n"});
  for (Case c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_NO_FATAL_FAILURE(StartDesktop(c.layout));
    const std::string typed = StartTypingTerminal();
    std::unique_ptr<InputSink> sink = CreateInputSink();
    ASSERT_TRUE(sink);
    auto key = [&](uint16_t scan_code, bool down) {
      KeyboardInput input;
      input.scan_code = scan_code;
      input.flags = down ? 0 : KeyboardInput::kKeyUp;
      std::string error;
      EXPECT_TRUE(sink->SendInput(InputRecord::Keyboard(input), &error)) << error;
    };
    // Scan codes (set 1): z, y, slash, shift + q, enter.
    for (uint16_t code : {0x2C, 0x15, 0x35}) {
      key(code, true);
      key(code, false);
    }
    key(0x2A, true);
    key(0x10, true);
    key(0x10, false);
    key(0x2A, false);
    key(0x1C, true);
    key(0x1C, false);
    EXPECT_TRUE(WaitUntil(5000, [&] { return ReadFile(typed) == c.line; }))
        << "typed: '" << ReadFile(typed) << "'";
    sink.reset();
    streamed_.reset();
  }
}

// Another program's pointer movement is the local user's; the host's own injections are
// never reported as such.
TEST_P(WaylandBackendsTest, TheMonitorReportsAnotherProgramsPointerAndNeverOurs) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  std::unique_ptr<PointerMotionSource> source;
  std::unique_ptr<ScreenSource> screen;  // mutter's cursor positions come with its picture
  if (GetParam() == Compositor::kSway) {
    source = WlrActivityMotionSource::Create();
  } else {
    screen = CreateScreenSource();
    ASSERT_TRUE(streamed_);
    source = streamed_->CreateMotionSource();
  }
  PlatformError error;
  ASSERT_TRUE(source->Start(&error)) << error.reason;
  std::mutex lock;
  std::vector<PointerMotion> local;
  std::thread monitor([&] {
    PlatformError run_error;
    EXPECT_TRUE(source->Run(PointerMotionSource::MotionCallback([&](const PointerMotion& motion) {
                              if (motion.injected) return;
                              std::lock_guard<std::mutex> hold(lock);
                              local.push_back(motion);
                            }),
                            &run_error))
        << run_error.reason;
  });
  auto local_count = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return local.size();
  };
  // Our own moves, spaced so that the seat goes idle between them.
  std::unique_ptr<InputSink> sink = CreateInputSink();
  for (int i = 0; i < 4; ++i) {
    MouseInput move;
    move.flags = MouseInput::kMove | MouseInput::kAbsolute;
    move.dx = 10000 + 8000 * i;
    move.dy = 20000;
    std::string send_error;
    ASSERT_TRUE(sink->SendInput(InputRecord::Mouse(move), &send_error)) << send_error;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(2 * WlrActivityMotionSource::kIdleMs + 50));
  }
  EXPECT_EQ(0u, local_count());
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * WlrActivityMotionSource::kOwnInputMs));

  // Another program moves the pointer: reported (on mutter with where it went).
  const std::string command = std::string(ZV_LOCAL_INPUT) + " pointer 300 200 " +
                              std::to_string(kWidth) + " " + std::to_string(kHeight);
  EXPECT_EQ(0, system(command.c_str()));
  EXPECT_TRUE(WaitUntil(5000, [&] { return local_count() > 0; }));
  source->Quit();
  monitor.join();
  if (GetParam() != Compositor::kSway && !local.empty()) {
    EXPECT_EQ(300, local.back().position.x);
    EXPECT_EQ(200, local.back().position.y);
  }
}

// A still screen sends nothing: once the picture settled, no change arrives.
TEST_P(WaylandBackendsTest, AStillScreenReportsNoChange) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  StartTypingTerminal();
  std::unique_ptr<ScreenSource> source = CreateScreenSource();
  int changes = 0;
  ASSERT_TRUE(source->StartDamageReports(base::Closure([&] { ++changes; })));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ScreenRegion damage;
  source->TakeDamage(&damage);
  const int settled = changes;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(settled, changes);
  EXPECT_FALSE(source->HasDamage());
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandBackendsTest,
                         testing::Values(Compositor::kSway, Compositor::kMutter,
                                         Compositor::kMutterPortal),
                         Name);

// Mutter through the portal alone, for its question.
class WaylandPortalTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(desktop_.Start(kWidth, kHeight, &error)) << error;
    variables_ = std::make_unique<ScopedEnvironment>(desktop_.Environment());
  }

  HeadlessMutter desktop_;
  std::unique_ptr<ScopedEnvironment> variables_;
};

// A local user who declines in the portal's dialog shares nothing, and the host says why.
TEST_F(WaylandPortalTest, DecliningTheQuestionSharesNothing) {
  std::string error;
  EXPECT_FALSE(GetThroughThePortal(&desktop_, Answer::kDecline, true, &error));
  EXPECT_EQ("the local user declined to share the screen", error);
}

// The question comes when the episode starts (the local user pressed Share). The restore
// token of its answer opens the session again, without asking, when a helper starts
// watching; the next episode asks again.
TEST_F(WaylandPortalTest, ARestoreTokenSparesTheSecondQuestionOfAnEpisodeAndNoOther) {
  std::string error;
  std::shared_ptr<StreamedDesktop> episode =
      GetThroughThePortal(&desktop_, Answer::kShareScreen, false, &error);
  ASSERT_TRUE(episode) << error;
  EXPECT_EQ(1, episode->sessions_opened());
  EXPECT_FALSE(episode->is_open()) << "the screen is cast while nobody watches";

  std::unique_ptr<ScreenSource> source = episode->CreateScreenSource();
  std::atomic<int> changes{0};
  std::thread watching(
      [&] { EXPECT_TRUE(source->StartDamageReports(base::Closure([&] { ++changes; }))); });
  const bool reopened = WaitUntil(5000, [&] { return episode->is_open(); });
  if (!reopened) AnswerPortalDialog(&desktop_, Answer::kDecline);  // unblocks the thread
  watching.join();
  ASSERT_TRUE(reopened) << "the portal asked a second time";
  EXPECT_EQ(2, episode->sessions_opened());
  EXPECT_TRUE(ShareButton(desktop_.Capture()).empty()) << "a dialog is on the screen";
  // The restored session brings the picture.
  ASSERT_TRUE(desktop_.StartTerminal({"sleep", "60"}, &error)) << error;
  EXPECT_TRUE(WaitUntil(5000, [&] { return changes > 0; }));

  // The episode ends; the next one's question is asked.
  source.reset();
  episode.reset();
  std::shared_ptr<StreamedDesktop> next =
      GetThroughThePortal(&desktop_, Answer::kShareScreen, false, &error);
  EXPECT_TRUE(next) << error;
}

}  // namespace
}  // namespace duvazedi
