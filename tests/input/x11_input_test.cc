// Input injection and the local input monitor against a private Xvfb: what the X server
// delivers to a window, and what the monitor reports.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/host/input/local_input_monitor_thread.h"
#include "duvazedi/proto/event.pb.h"
#include "platform/x11/x11_input_sink.h"
#include "platform/x11/x11_pointer_motion_source.h"
#include "tests/input/x11_test_window.h"
#include "tests/input/xvfb_mouse.h"
#include "tests/support/xvfb_process.h"

// Each test starts its own Xvfb, acts on it, and compares what comes back with exact expected
// values. Key, motion, wheel and button events go through the executor on the desktop thread, and
// the test window then shows what the X server delivered. The monitor tests move the Xvfb mouse
// instead and read the reports gathered by a receiver, with a shared counter showing how many
// motion sources are alive. Injection happens on another thread, so the tests wait for an event or
// a report before they query the pointer or compare lists.
extern char** environ;

namespace duvazedi {

// For readable failures.
void PrintTo(const ScreenPoint& point, std::ostream* out) { *out << point.x << "," << point.y; }

namespace {

// The Xvfb screen and the fake capturer share this size, so the far corner the tests expect is
// (639, 479) on both.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

protocol::KeyEvent Key(int32_t keycode, bool pressed, std::optional<uint32_t> usb_keycode) {
  protocol::KeyEvent event;
  event.set_keycode(keycode);
  event.set_pressed(pressed);
  // Left unset for nullopt, so that the executor has only |keycode| to go by.
  if (usb_keycode) event.set_usb_keycode(*usb_keycode);
  return event;
}

protocol::MouseEvent MoveTo(int x, int y) {
  protocol::MouseEvent event;
  event.set_x(x);
  event.set_y(y);
  return event;
}

// Runs a program to its end; its exit status, or -1 when it could not run.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into |args|, which is taken by value: its strings are writable and outlive
  // the spawn call.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal counts as -1 too, so 0 can only mean a normal, successful exit.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Hears the monitor's reports; thread-safe.
class RecordingReceiver : public LocalMouseMoveReceiver {
 public:
  void LocalMouseMoved(const ScreenPoint& position) override {
    std::lock_guard<std::mutex> lock(mutex_);
    positions_.push_back(position);
    changed_.notify_all();
  }
  // Waits until |count| positions have been reported (or |timeout_ms| passed); answers
  // them all.
  std::vector<ScreenPoint> WaitFor(size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers reports that came before the call, which would otherwise be
    // missed. After a timeout the list is simply shorter than |count|, so callers check its size
    // or contents.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return positions_.size() >= count; });
    // A copy made under the lock. The list is never cleared, so |count| is a total since the
    // receiver was made, not a number of new reports.
    return positions_;
  }

 private:
  // Private, so a test cannot delete one directly or put it on the stack; it holds a reference
  // from MakeRefCounted instead.
  ~RecordingReceiver() override = default;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScreenPoint> positions_;
};

// The X11 source, counted, so a test sees when the monitor thread has ended with it.
class CountedSource : public PointerMotionSource {
 public:
  CountedSource(std::unique_ptr<PointerMotionSource> source, std::atomic<int>* alive)
      : source_(std::move(source)), alive_(alive) {
    ++*alive_;
  }
  // The body runs before members are destroyed, so the count drops just before the wrapped source
  // goes.
  ~CountedSource() override { --*alive_; }
  bool Start(PlatformError* error) override { return source_->Start(error); }
  bool Run(const MotionCallback& on_motion, PlatformError* error) override {
    return source_->Run(on_motion, error);
  }
  void Quit() override { source_->Quit(); }

 private:
  const std::unique_ptr<PointerMotionSource> source_;
  // Belongs to the fixture, which must outlive every source that was given it.
  std::atomic<int>* const alive_;
};

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"))
        << xvfb_.error();
    std::string error;
    ASSERT_TRUE(window_.Open(xvfb_.display(), &error)) << error;
    ASSERT_TRUE(desktop_.Start());
    // Needs the desktop thread's message loop, so the thread is started first. The executor is
    // also handed a plain pointer to |capturer_|, which is declared earlier and so destroyed
    // later.
    executor_ = EventExecutor::Create(desktop_.message_loop(), &capturer_,
                                      X11InputSink::Create(xvfb_.display()));
  }
  void TearDown() override {
    // The executor goes while the thread whose loop it was given still runs; stopping the thread
    // first would reverse the order of SetUp.
    executor_.reset();
    desktop_.Stop();
  }

  LocalInputMonitorThread::SourceFactory MonitorSource() {
    // The factory captures a copy of the display name and a pointer to the counter rather than the
    // fixture, so it does not depend on when or on which thread it is called.
    const std::string display = xvfb_.display();
    std::atomic<int>* alive = &sources_alive_;
    return LocalInputMonitorThread::SourceFactory([display, alive] {
      return std::unique_ptr<PointerMotionSource>(
          new CountedSource(X11PointerMotionSource::Create(display), alive));
    });
  }

  // Injects a move and waits until the window has it (skipping earlier motion).
  void InjectMoveTo(int x, int y) {
    executor_->InjectMouseEvent(MoveTo(x, y));
    X11TestWindow::Event event;
    do {
      // A failed ASSERT returns from this helper only; the calling test goes on.
      ASSERT_TRUE(window_.WaitFor(XCB_MOTION_NOTIFY, -1, &event))
          << "no motion to " << x << "," << y;
    } while (!(event.root == ScreenPoint{x, y}));
  }

  // Moves the Xvfb mouse until the monitor reports it: until then the monitor may not be
  // watching yet. Answers what |host| was told.
  std::vector<ScreenPoint> MoveUntilReported(XvfbMouse* mouse, RecordingReceiver* host, int x,
                                             int y) {
    std::vector<ScreenPoint> reported;
    for (int attempt = 0; attempt < 100 && reported.empty(); ++attempt) {
      // Alternates between x and x + 1, so that a retry really changes the position. With 100
      // attempts of up to 100 ms each, this gives up after about ten seconds.
      mouse->MoveTo(x + attempt % 2, y);
      reported = host->WaitFor(1, 100);
    }
    EXPECT_FALSE(reported.empty()) << "the monitor never reported the Xvfb mouse";
    // May hold more than one position, so callers count further reports from its size.
    return reported;
  }

  // Declared first and so destroyed last: the server outlives the window connected to it.
  XvfbProcess xvfb_;
  X11TestWindow window_;
  FakeCapturer capturer_{ScreenSize(kWidth, kHeight)};
  base::Thread desktop_{"ZevodederiDesktopThread"};
  std::unique_ptr<EventExecutor> executor_;
  std::atomic<int> sources_alive_{0};
};

TEST_F(X11InputTest, InjectedKeysArriveWithTheirKeyCodes) {
  struct Case {
    const char* what;
    int32_t keycode;
    // Where this is nullopt, as in the last case, the X key code has to come from |keycode| alone.
    std::optional<uint32_t> usb_keycode;
    uint8_t x_keycode;
  };
  const Case cases[] = {
      {"A", 0x41, 0x070004, 38},
      {"Enter", 0x0D, 0x070028, 36},
      {"Right Ctrl (E0 1D)", 0xA3, 0x0700E4, 105},
      {"right arrow (E0 4D)", 0x27, 0x07004F, 114},
      {"keypad divide (E0 35)", 0x6F, 0x070054, 106},
      {"F12 (58)", 0x7B, 0x070045, 96},
      {"left arrow from its virtual key", 0x25, std::nullopt, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    executor_->InjectKeyEvent(Key(c.keycode, true, c.usb_keycode));
    executor_->InjectKeyEvent(Key(c.keycode, false, c.usb_keycode));
    X11TestWindow::Event event;
    // NextEvent takes whatever comes next, so a stray event between press and release, or a
    // doubled key, fails the test.
    ASSERT_TRUE(window_.NextEvent(&event));
    EXPECT_EQ(event.type, XCB_KEY_PRESS);
    EXPECT_EQ(event.detail, c.x_keycode);
    ASSERT_TRUE(window_.NextEvent(&event));
    EXPECT_EQ(event.type, XCB_KEY_RELEASE);
    EXPECT_EQ(event.detail, c.x_keycode);
  }
}

TEST_F(X11InputTest, AScanCodeIsTheSamePhysicalKeyWhateverTheLayout) {
  // The key right of T: Y on a US keyboard, Z on a German one. Same scan code, same key.
  struct Layout {
    const char* name;
    uint32_t keysym;
  };
  // Going back to "us" shows that the result follows the current layout and not the first one
  // seen. The key code stays 29 in the three rounds while the keysym goes y, z, y.
  for (const Layout& layout : {Layout{"us", 'y'}, Layout{"de", 'z'}, Layout{"us", 'y'}}) {
    SCOPED_TRACE(layout.name);
    // The display is named explicitly, so the layout changes on the private server and not on the
    // one in DISPLAY.
    ASSERT_EQ(RunProgram({"setxkbmap", "-display", xvfb_.display(), layout.name}), 0)
        << "setxkbmap (x11-xkb-utils) did not run";
    executor_->InjectKeyEvent(Key(0x59, true, 0x07001C));
    executor_->InjectKeyEvent(Key(0x59, false, 0x07001C));
    X11TestWindow::Event event;
    ASSERT_TRUE(window_.WaitFor(XCB_KEY_PRESS, -1, &event));
    EXPECT_EQ(event.detail, 29);
    // No event is passed here, so |event| below is still the press.
    ASSERT_TRUE(window_.WaitFor(XCB_KEY_RELEASE, 29));
    EXPECT_EQ(window_.KeysymOf(event.detail), layout.keysym);
  }
}

TEST_F(X11InputTest, ThePointerLandsWhereAsked) {
  const ScreenPoint targets[] = {
      {0, 0}, {kWidth - 1, kHeight - 1}, {kWidth - 1, 0}, {0, kHeight - 1}, {321, 123}};
  for (const ScreenPoint& target : targets) {
    SCOPED_TRACE(testing::Message() << target.x << "," << target.y);
    InjectMoveTo(target.x, target.y);
    EXPECT_EQ(window_.QueryPointer(), target);
  }
  // Beyond the screen: kept on it.
  executor_->InjectMouseEvent(MoveTo(5000, -20));
  // InjectMoveTo would not do here, as it waits for the very position asked for. The pointer was
  // last at (321, 123), so the clamped move to (639, 0) is a real motion: 5000 becomes 639 and -20
  // becomes 0.
  ASSERT_TRUE(window_.WaitFor(XCB_MOTION_NOTIFY, -1));
  EXPECT_EQ(window_.QueryPointer(), (ScreenPoint{kWidth - 1, 0}));
}

TEST_F(X11InputTest, WheelNotchesAndButtonsArrive) {
  // Puts the pointer at a known place. The wheel and button events below carry no position, so
  // they must all arrive at (100, 100).
  InjectMoveTo(100, 100);
  auto wheel = [](int x, int y) {
    protocol::MouseEvent event;
    event.set_wheel_x(x);
    event.set_wheel_y(y);
    return event;
  };
  auto button = [](protocol::MouseEvent::MouseButton b, bool down) {
    protocol::MouseEvent event;
    event.set_button(b);
    event.set_button_down(down);
    return event;
  };
  executor_->InjectMouseEvent(wheel(0, 2));   // up twice: button 4
  executor_->InjectMouseEvent(wheel(0, -1));  // down: button 5
  executor_->InjectMouseEvent(wheel(1, 0));   // right: button 7
  executor_->InjectMouseEvent(wheel(-1, 0));  // left: button 6
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_LEFT, true));
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_LEFT, false));
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_MIDDLE, true));
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_MIDDLE, false));
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_RIGHT, true));
  executor_->InjectMouseEvent(button(protocol::MouseEvent::BUTTON_RIGHT, false));
  // A notch is a press and a release of its button, so wheel_y 2 gives two pairs for button 4.
  // Five notches make ten events and the three buttons six more, sixteen in all.
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {XCB_BUTTON_PRESS, 4},   {XCB_BUTTON_RELEASE, 4}, {XCB_BUTTON_PRESS, 4},
      {XCB_BUTTON_RELEASE, 4}, {XCB_BUTTON_PRESS, 5},   {XCB_BUTTON_RELEASE, 5},
      {XCB_BUTTON_PRESS, 7},   {XCB_BUTTON_RELEASE, 7}, {XCB_BUTTON_PRESS, 6},
      {XCB_BUTTON_RELEASE, 6}, {XCB_BUTTON_PRESS, 1},   {XCB_BUTTON_RELEASE, 1},
      {XCB_BUTTON_PRESS, 2},   {XCB_BUTTON_RELEASE, 2}, {XCB_BUTTON_PRESS, 3},
      {XCB_BUTTON_RELEASE, 3},
  };
  std::vector<std::pair<uint8_t, uint8_t>> got;
  X11TestWindow::Event event;
  // Stops at the expected number or when no event comes, so a missing event shows up as a
  // difference between the lists.
  while (got.size() < expected.size() && window_.NextEvent(&event)) {
    got.emplace_back(event.type, event.detail);
    EXPECT_EQ(event.root, (ScreenPoint{100, 100}));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(X11InputTest, TheMonitorReportsAnotherDeviceAndNeverTheInjections) {
  XvfbMouse mouse;
  std::string error;
  ASSERT_TRUE(mouse.Open(xvfb_.display(), &error)) << error;
  auto host = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(host, MonitorSource());

  std::vector<ScreenPoint> reported = MoveUntilReported(&mouse, host.get(), 10, 20);
  ASSERT_FALSE(reported.empty());
  // The retries may have produced several reports, so later ones are counted from here.
  const size_t before = reported.size();

  // The executor's movements reach the screen but not the monitor's host...
  InjectMoveTo(200, 150);
  InjectMoveTo(300, 250);
  // ...while the next physical one does, and right after the earlier ones.
  mouse.MoveTo(400, 300);
  reported = host->WaitFor(before + 1);
  // The exact size is the point: a reported injection would have made the list longer. With one
  // report before, there must be two now.
  ASSERT_EQ(reported.size(), before + 1);
  EXPECT_EQ(reported.back(), (ScreenPoint{400, 300}));
  LocalInputMonitorThread::RemoveHostFromInputMonitor(host.get());
  // Read without waiting, so removing the last host must have ended the source by the time it
  // returns.
  EXPECT_EQ(sources_alive_, 0);
}

TEST_F(X11InputTest, TwoHostsShareTheMonitorAndStoppingBothEndsIt) {
  XvfbMouse mouse;
  std::string error;
  ASSERT_TRUE(mouse.Open(xvfb_.display(), &error)) << error;
  auto first = base::MakeRefCounted<RecordingReceiver>();
  auto second = base::MakeRefCounted<RecordingReceiver>();
  LocalInputMonitorThread::AddHostToInputMonitor(first, MonitorSource());
  LocalInputMonitorThread::AddHostToInputMonitor(second, MonitorSource());
  // The second host joins the running monitor, so its factory must not leave another source alive.
  EXPECT_EQ(sources_alive_, 1);

  std::vector<ScreenPoint> reported = MoveUntilReported(&mouse, first.get(), 50, 60);
  ASSERT_FALSE(reported.empty());
  mouse.MoveTo(70, 80);
  EXPECT_EQ(first->WaitFor(reported.size() + 1).back(), (ScreenPoint{70, 80}));
  // Both hosts were added before the first move, so the first one's count serves for the second as
  // well.
  EXPECT_EQ(second->WaitFor(reported.size() + 1).back(), (ScreenPoint{70, 80}));

  LocalInputMonitorThread::RemoveHostFromInputMonitor(first.get());
  EXPECT_EQ(sources_alive_, 1);
  mouse.MoveTo(90, 100);
  // Two more than the starting count, for (70, 80) and (90, 100): from one report, this waits for
  // three.
  EXPECT_EQ(second->WaitFor(reported.size() + 2).back(), (ScreenPoint{90, 100}));
  LocalInputMonitorThread::RemoveHostFromInputMonitor(second.get());
  EXPECT_EQ(sources_alive_, 0);
}

}  // namespace
}  // namespace duvazedi
