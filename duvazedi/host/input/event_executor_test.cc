/*
 * Tests the executor with a recording sink in place of a real display. The fixture binds the
 * executor to a loop on the test's own thread, so each Inject call has finished when it returns
 * and the log can be compared at once. Small builders make the expected records and the protocol
 * events, and tables pair the two. The last two tests use a real desktop thread instead, to check
 * the order of posted events and what happens to queued ones when the executor goes.
 */
#include "duvazedi/host/input/event_executor.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_on_and_wait.h"
#include "base/testing/scoped_log_capture.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/input/testing/recording_input_sink.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {
namespace {

using protocol::KeyEvent;
using protocol::MouseEvent;

// Bounds the wait for the desktop thread to work through its queue; a passing run does not wait it
// out.
constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// Only the most recent size matters to the executor.
class SizedCapturer : public Capturer {
 public:
  explicit SizedCapturer(const ScreenSize& size) : size_(size) {}
  void OnScreenConfigurationChanged() override {}
  media::VideoFrame::Format pixel_format() const override { return media::VideoFrame::RGB32; }
  void ClearInvalidRegion() override {}
  void InvalidateRegion(const ScreenRegion&) override {}
  void InvalidateScreen(const ScreenSize&) override {}
  void InvalidateFullScreen() override {}
  void CaptureInvalidRegion(const CaptureCompletedCallback&) override {}
  // The size is const, so the desktop thread can read it while the test thread runs.
  ScreenSize size_most_recent() const override { return size_; }

 private:
  const ScreenSize size_;
};

// Takes coordinates already scaled to the absolute range, not pixels.
InputRecord Move(int32_t dx, int32_t dy) {
  MouseInput mouse;
  mouse.dx = dx;
  mouse.dy = dy;
  mouse.flags = MouseInput::kMove | MouseInput::kAbsolute;
  return InputRecord::Mouse(mouse);
}

// Takes signed data and wraps it as the executor does, so a case can say -240 and match the
// unsigned field.
InputRecord Wheel(uint32_t flags, int32_t data) {
  MouseInput mouse;
  mouse.mouse_data = static_cast<uint32_t>(data);
  mouse.flags = flags;
  return InputRecord::Mouse(mouse);
}

InputRecord Button(uint32_t flags) {
  MouseInput mouse;
  mouse.flags = flags;
  return InputRecord::Mouse(mouse);
}

// The scan code includes its 0xE0 prefix where there is one; the matching kExtendedKey flag must
// be passed as well, since nothing here derives it.
InputRecord Key(uint16_t virtual_key, uint16_t scan_code, uint32_t flags) {
  KeyboardInput key;
  key.virtual_key = virtual_key;
  key.scan_code = scan_code;
  key.flags = flags;
  return InputRecord::Keyboard(key);
}

// A mouse event with only the fields a case sets.
struct MouseFields {
  // An empty optional leaves the protocol field unset, which the executor treats differently from
  // zero: wheel_y=1 with wheel_x=0 scrolls, wheel_y=3 alone does not. Designated initializers must
  // name the fields in this order.
  std::optional<int32_t> x, y, wheel_x, wheel_y;
  std::optional<int> button;
  std::optional<bool> button_down;

  MouseEvent ToEvent() const {
    MouseEvent event;
    if (x) event.set_x(*x);
    if (y) event.set_y(*y);
    if (wheel_x) event.set_wheel_x(*wheel_x);
    if (wheel_y) event.set_wheel_y(*wheel_y);
    // Cases give plain numbers so that they can also pass 0 and 4, which reach the executor's
    // default branch.
    if (button) event.set_button(static_cast<MouseEvent::MouseButton>(*button));
    if (button_down) event.set_button_down(*button_down);
    return event;
  }
};

// With nullopt the usage field stays unset, while 0 sets it to zero. Both lead to the keycode
// lookup, by different halves of the executor's condition.
KeyEvent KeyEventOf(int32_t keycode, bool pressed, std::optional<uint32_t> usb_keycode) {
  KeyEvent event;
  event.set_keycode(keycode);
  event.set_pressed(pressed);
  if (usb_keycode) event.set_usb_keycode(*usb_keycode);
  return event;
}

class EventExecutorTest : public ::testing::Test {
 protected:
  // |screen|: the capturer's most recent size; 0 x 0 is what it says before its first capture.
  void Init(const ScreenSize& screen, RecordingInputSink::Refusal refusal = {}) {
    capturer_ = std::make_unique<SizedCapturer>(screen);
    auto sink = std::make_unique<RecordingInputSink>(std::move(refusal));
    // Fetched before the sink is moved away; the shared log is the test's only way to see the
    // records afterwards.
    log_ = sink->log();
    executor_ = EventExecutor::Create(&loop_, capturer_.get(), std::move(sink));
  }

  // Members are destroyed in reverse order, so the executor goes first, while the capturer it
  // points to and the loop still exist.
  base::MessageLoop loop_;
  std::unique_ptr<Capturer> capturer_;
  std::shared_ptr<RecordingInputSink::Log> log_;
  std::unique_ptr<EventExecutor> executor_;
};

TEST_F(EventExecutorTest, MouseEventsBecomeMoveWheelAndButtonRecordsInThatOrder) {
  struct Case {
    const char* what;
    ScreenSize screen;
    MouseFields event;
    std::vector<InputRecord> records;
  };
  // The far-off case, traced: 2147483647 * 65535 / 1280 is 109949485004, whose low 32 bits read as
  // signed are -1719664692; y is -65535 / 1024, cut towards zero to -63. The huge wheel is
  // 2147483647 * 120, which is 120 short of a multiple of 2^32 and so wraps to -120. In the case
  // with all three parts, 50 * 65535 / 100 and 25 * 65535 / 50 both give 32767.
  const std::vector<Case> cases = {
      {"centre of an odd-sized screen", {1281, 1025}, {.x = 640, .y = 512}, {Move(32767, 32767)}},
      {"both far corners", {1280, 1024}, {.x = 1279, .y = 1023}, {Move(65535, 65535)}},
      {"origin", {1280, 1024}, {.x = 0, .y = 0}, {Move(0, 0)}},
      {"x without y is no move", {1280, 1024}, {.x = 10}, {}},
      {"nothing captured yet: no move, but wheel and button",
       {0, 0},
       {.x = 5, .y = 5, .wheel_x = 0, .wheel_y = 1, .button = 1, .button_down = true},
       {Wheel(MouseInput::kWheel, 120), Button(MouseInput::kLeftDown)}},
      {"a one-pixel-wide screen gives no move", {1, 768}, {.x = 0, .y = 5}, {}},
      {"wheel_y alone is no wheel", {1280, 1024}, {.wheel_y = 3}, {}},
      {"horizontal before vertical, signed notches",
       {1280, 1024},
       {.wheel_x = -2, .wheel_y = 3},
       {Wheel(MouseInput::kHorizontalWheel, -240), Wheel(MouseInput::kWheel, 360)}},
      {"zero wheels give nothing", {1280, 1024}, {.wheel_x = 0, .wheel_y = 0}, {}},
      {"button 0 pressed is the left button",
       {1280, 1024},
       {.button = 0, .button_down = true},
       {Button(MouseInput::kLeftDown)}},
      {"left up", {1280, 1024}, {.button = 1, .button_down = false}, {Button(MouseInput::kLeftUp)}},
      {"middle down",
       {1280, 1024},
       {.button = 2, .button_down = true},
       {Button(MouseInput::kMiddleDown)}},
      {"middle up",
       {1280, 1024},
       {.button = 2, .button_down = false},
       {Button(MouseInput::kMiddleUp)}},
      {"right down",
       {1280, 1024},
       {.button = 3, .button_down = true},
       {Button(MouseInput::kRightDown)}},
      {"right up",
       {1280, 1024},
       {.button = 3, .button_down = false},
       {Button(MouseInput::kRightUp)}},
      {"BUTTON_MAX is the left button",
       {1280, 1024},
       {.button = 4, .button_down = true},
       {Button(MouseInput::kLeftDown)}},
      {"a button without button_down is nothing", {1280, 1024}, {.button = 3}, {}},
      {"all three parts",
       {101, 51},
       {.x = 50, .y = 25, .wheel_x = 1, .wheel_y = -1, .button = 3, .button_down = true},
       {Move(32767, 32767), Wheel(MouseInput::kHorizontalWheel, 120),
        Wheel(MouseInput::kWheel, -120), Button(MouseInput::kRightDown)}},
      // A client's coordinates are not checked against the screen; the records carry the
      // arithmetic's 32-bit result, computed without overflow.
      {"a far-off position", {1281, 1025}, {.x = INT_MAX, .y = -1}, {Move(-1719664692, -63)}},
      {"a huge wheel",
       {1280, 1024},
       {.wheel_x = INT_MAX, .wheel_y = 0},
       {Wheel(MouseInput::kHorizontalWheel, -120)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sink and log for each case, so records do not carry over from the one before.
    Init(c.screen);
    executor_->InjectMouseEvent(c.event.ToEvent());
    // Comparing whole vectors also checks the order and catches any extra record.
    EXPECT_EQ(log_->records(), c.records);
  }
}

TEST_F(EventExecutorTest, KeyEventsBecomeOneKeyboardRecord) {
  struct Case {
    const char* what;
    KeyEvent event;
    std::vector<InputRecord> records;
  };
  // Only the scan code decides whether a key is dropped: the media key goes out with virtual key
  // 0. In the usage 0 case, keycode 0x25 maps to 0xE04B, whose high byte adds kExtendedKey, and
  // the release adds kKeyUp. Keycode 0x12341 masked with 0xFFFF leaves 0x2341.
  const std::vector<Case> cases = {
      {"A from its usage; the virtual key from keycode",
       KeyEventOf(0x41, true, 0x070004),
       {Key(0x41, 0x1E, 0)}},
      {"A released", KeyEventOf(0x41, false, 0x070004), {Key(0x41, 0x1E, KeyboardInput::kKeyUp)}},
      {"the usage decides, not the keycode",
       KeyEventOf(0x5A, true, 0x070004),
       {Key(0x5A, 0x1E, 0)}},
      {"Pause has no scan code in the usage table: dropped", KeyEventOf(0x13, true, 0x070048), {}},
      {"a usage outside the table: dropped", KeyEventOf(0x41, true, 0x07FFFF), {}},
      {"Right Ctrl is extended",
       KeyEventOf(0xA3, true, 0x0700E4),
       {Key(0xA3, 0xE01D, KeyboardInput::kExtendedKey)}},
      {"Right Ctrl released",
       KeyEventOf(0xA3, false, 0x0700E4),
       {Key(0xA3, 0xE01D, KeyboardInput::kExtendedKey | KeyboardInput::kKeyUp)}},
      {"no usage: from the virtual key",
       KeyEventOf(0x41, true, std::nullopt),
       {Key(0x41, 0x1E, 0)}},
      {"usage 0: from the virtual key",
       KeyEventOf(0x25, false, 0),
       {Key(0x25, 0xE04B, KeyboardInput::kExtendedKey | KeyboardInput::kKeyUp)}},
      {"a virtual key without a key: dropped", KeyEventOf(0xFF, true, std::nullopt), {}},
      {"only the low 16 bits of keycode are the virtual key",
       KeyEventOf(0x12341, true, 0x070004),
       {Key(0x2341, 0x1E, 0)}},
      {"a media key from its usage",
       KeyEventOf(0, true, 0x0C00CD),
       {Key(0, 0xE022, KeyboardInput::kExtendedKey)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Key events do not use the screen size, so any will do.
    Init({640, 480});
    executor_->InjectKeyEvent(c.event);
    EXPECT_EQ(log_->records(), c.records);
  }
}

// The second key maps to scan code 0 and sends no record, but is still logged because the message
// is written before the zero check. The numbers are in hex without a prefix, so 0x070004 reads
// 70004.
TEST_F(EventExecutorTest, AUsageIsLoggedWithItsScanCode) {
  logging::ScopedLogCapture log;
  Init({640, 480});
  executor_->InjectKeyEvent(KeyEventOf(0x41, true, 0x070004));
  executor_->InjectKeyEvent(KeyEventOf(0x13, true, 0x070048));
  EXPECT_TRUE(log.Contains("Host received keycode: 41 usb_keycode: 70004 to scancode: 1e"))
      << log.Text();
  EXPECT_TRUE(log.Contains("Host received keycode: 13 usb_keycode: 70048 to scancode: 0"))
      << log.Text();
}

TEST_F(EventExecutorTest, ARefusedRecordIsLoggedAndTheRestStillGo) {
  struct Case {
    // The flags are enough to pick out one record, since the four that the event produces all
    // differ in them.
    uint32_t refused_flags;  // the mouse record refused
    const char* message;
  };
  const std::vector<Case> cases = {
      {MouseInput::kMove | MouseInput::kAbsolute, "Failed to inject a mouse move event: no way"},
      {MouseInput::kHorizontalWheel, "Failed to inject a mouse wheel(x) event: no way"},
      {MouseInput::kWheel, "Failed to inject a mouse wheel(y) event: no way"},
      {MouseInput::kMiddleDown, "Failed to inject a mouse button event: no way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    logging::ScopedLogCapture log;
    // The refusal callback returns the sink's error text; an empty string accepts the record.
    Init({100, 100}, [&c](const InputRecord& record) {
      return record.type == InputRecord::MOUSE && record.mouse.flags == c.refused_flags
                 ? std::string("no way")
                 : std::string();
    });
    executor_->InjectMouseEvent(
        MouseFields{.x = 1, .y = 2, .wheel_x = 1, .wheel_y = 1, .button = 2, .button_down = true}
            .ToEvent());
    // The log counts refused records too. Four entries, for the move, both wheels and the button,
    // show that those after the refused one were still tried.
    EXPECT_EQ(log_->records().size(), 4u);
    // Exactly one error means that the other three records were accepted.
    EXPECT_EQ(log.Messages(logging::LOG_ERROR), std::vector<std::string>{c.message});
  }

  logging::ScopedLogCapture log;
  // Refuses everything, so the single key record fails and the key path's own message is checked.
  Init({100, 100}, [](const InputRecord&) { return std::string("gone"); });
  executor_->InjectKeyEvent(KeyEventOf(0x41, true, std::nullopt));
  EXPECT_EQ(log.Messages(logging::LOG_ERROR),
            std::vector<std::string>{"Failed to inject a key event: gone"});
}

TEST_F(EventExecutorTest, ClipboardEventsAreIgnored) {
  Init({640, 480});
  protocol::ClipboardEvent event;
  // The event is filled in, so the empty log cannot be put down to an empty event.
  event.set_mime_type("text/plain");
  event.set_data("hello");
  executor_->InjectClipboardEvent(event);
  EXPECT_TRUE(log_->records().empty());
}

// Events from other threads are injected on the desktop thread, in the order given.
TEST(EventExecutorThreadTest, EventsFromOtherThreadsAreInjectedOnTheDesktopThreadInOrder) {
  base::Thread desktop("desktop");
  ASSERT_TRUE(desktop.Start());
  // Makes the divisor 100 on both axes, so the expected position below is the same integer
  // division: i=1 gives 655.
  SizedCapturer capturer(ScreenSize(101, 101));
  auto sink = std::make_unique<RecordingInputSink>();
  auto log = sink->log();
  auto executor = EventExecutor::Create(desktop.message_loop(), &capturer, std::move(sink));

  std::vector<InputRecord> expected;
  for (int i = 0; i < 50; ++i) {
    // Called from the test thread, so each event is posted. Alternating mouse and key events would
    // show up any reordering between the two kinds.
    executor->InjectMouseEvent(MouseFields{.x = i, .y = i}.ToEvent());
    expected.push_back(Move(i * 65535 / 100, i * 65535 / 100));
    // Even rounds press the key and odd rounds release it, so neighbouring key records differ.
    executor->InjectKeyEvent(KeyEventOf(0x41, i % 2 == 0, 0x070004));
    expected.push_back(Key(0x41, 0x1E, i % 2 == 0 ? 0 : KeyboardInput::kKeyUp));
  }
  std::thread::id desktop_id;
  // This task queues behind the 100 events, so once it has run they have all been injected. The
  // wait also makes desktop_id ready to read here.
  ASSERT_TRUE(base::RunOnAndWait(
      desktop.message_loop_proxy().get(), [&] { desktop_id = std::this_thread::get_id(); },
      kTimeout));
  EXPECT_EQ(log->records(), expected);
  // Checks the thread that each record was sent from, which the comparison of records alone would
  // not reveal.
  for (std::thread::id id : log->threads()) EXPECT_EQ(id, desktop_id);
  executor.reset();
  desktop.Stop();
}

TEST(EventExecutorThreadTest, EventsStillQueuedWhenTheExecutorGoesAreDropped) {
  base::Thread desktop("desktop");
  ASSERT_TRUE(desktop.Start());
  SizedCapturer capturer(ScreenSize(64, 64));
  auto sink = std::make_unique<RecordingInputSink>();
  auto log = sink->log();
  auto executor = EventExecutor::Create(desktop.message_loop(), &capturer, std::move(sink));

  // Holds the desktop thread inside its first task, so the two events posted after it are sure to
  // be still queued when the executor goes. The task refers to this local, which must therefore
  // outlive it.
  base::WaitableEvent release(true, false);
  desktop.message_loop_proxy()->PostTask("test", base::Closure([&] { release.Wait(); }));
  executor->InjectMouseEvent(MouseFields{.x = 1, .y = 1}.ToEvent());
  executor->InjectKeyEvent(KeyEventOf(0x41, true, 0x070004));
  // Must come before the signal; the other way round, the desktop thread could inject the events
  // before the executor detaches.
  executor.reset();
  release.Signal();
  // Stopped before the check, so that the log is read after the desktop thread has ended.
  desktop.Stop();
  EXPECT_TRUE(log->records().empty());
}

}  // namespace
}  // namespace duvazedi
