#include "duvazedi/host/input/session_event_executor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/ipc_channel.h"
#include "base/message_loop.h"
#include "base/testing/run_on_and_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/scoped_temp_dir.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {
namespace {

constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// The nested executor: records what reaches it, as "key 91 down", "mouse", "clipboard".
class RecordingEventExecutor : public EventExecutor {
 public:
  explicit RecordingEventExecutor(std::shared_ptr<std::vector<std::string>> events)
      : events_(std::move(events)) {}
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override { Add("clipboard"); }
  void InjectKeyEvent(const protocol::KeyEvent& event) override {
    Add("key " + std::to_string(event.keycode()) + (event.pressed() ? " down" : " up"));
  }
  void InjectMouseEvent(const protocol::MouseEvent&) override { Add("mouse"); }

 private:
  void Add(const std::string& what) { events_->push_back(what); }
  std::shared_ptr<std::vector<std::string>> events_;
};

// The far end of the channel: keeps what arrives.
class RequestCounter : public IPC::Listener {
 public:
  bool OnMessageReceived(const IPC::Message& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    arrived_.notify_all();
    return true;
  }
  // Waits until a message of |type| has arrived; answers everything before it and forgets
  // it all.
  std::vector<IPC::Message> TakeUntil(uint32_t type) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto has_type = [&] {
      for (const IPC::Message& message : messages_) {
        if (message.type() == type) return true;
      }
      return false;
    };
    EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(10), has_type));
    std::vector<IPC::Message> before;
    for (const IPC::Message& message : messages_) {
      if (message.type() == type) break;
      before.push_back(message);
    }
    messages_.clear();
    return before;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<IPC::Message> messages_;
};

struct KeyStep {
  int32_t keycode;
  bool pressed;
};

protocol::KeyEvent KeyEventOf(const KeyStep& step) {
  protocol::KeyEvent event;
  event.set_keycode(step.keycode);
  event.set_pressed(step.pressed);
  return event;
}

class SessionEventExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    channel_name_ = dir_.path() + "/host";
    base::Thread::Options glib;
    glib.message_loop_type = base::MessageLoop::TYPE_GLIB;
    ASSERT_TRUE(io_thread_.StartWithOptions(glib));
    ASSERT_TRUE(desktop_thread_.Start());
  }
  void TearDown() override {
    executor_.reset();
    server_.reset();
    desktop_thread_.Stop();
    io_thread_.Stop();
  }

  void StartServer() {
    server_ = std::make_unique<IPC::ChannelProxy>(channel_name_, IPC::Channel::MODE_SERVER,
                                                  &counter_, io_thread_.message_loop_proxy());
    FlushThread(io_thread_);
  }

  // |io| may be null. |with_switch|: the command line names the channel.
  void MakeExecutor(bool with_switch, scoped_refptr<base::MessageLoopProxy> io) {
    std::vector<std::string> argv = {"plugin-container"};
    if (with_switch) argv.push_back("--zevodederi-ipc=" + channel_name_);
    executor_ = std::make_unique<SessionEventExecutor>(
        desktop_thread_.message_loop(), std::move(io),
        std::make_unique<RecordingEventExecutor>(events_), base::CommandLine(argv));
  }

  void FlushThread(base::Thread& thread) {
    ASSERT_TRUE(base::FlushLoop(thread.message_loop_proxy().get(), kTimeout));
  }

  // Lets the executor handle what it was given, destroys it, and answers the requests its
  // channel delivered. The server serves one peer at a time, so a marker sent by a second
  // client arrives only after everything from the executor's.
  std::vector<IPC::Message> RequestsOnceDone() {
    FlushThread(desktop_thread_);
    executor_.reset();
    RequestCounter unused;
    IPC::ChannelProxy marker(channel_name_, IPC::Channel::MODE_CLIENT, &unused,
                             io_thread_.message_loop_proxy());
    marker.Send(IPC::Message(1, kMarkerType, IPC::Message::PRIORITY_NORMAL));
    return counter_.TakeUntil(kMarkerType);
  }

  static constexpr uint32_t kMarkerType = 1;

  // Desktops are named after the display; no X server is needed for that. Set before the
  // desktop thread starts, which reads it.
  base::ScopedEnv display_{"DISPLAY", ":99"};
  base::ScopedTempDir dir_{"zv-session-ipc-"};
  std::string channel_name_;
  base::Thread io_thread_{"io"};
  base::Thread desktop_thread_{"desktop"};
  RequestCounter counter_;
  std::unique_ptr<IPC::ChannelProxy> server_;
  std::shared_ptr<std::vector<std::string>> events_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<SessionEventExecutor> executor_;
};

TEST_F(SessionEventExecutorTest, ScrollLockPressedTwiceSendsOneRequest) {
  constexpr int32_t kScroll = 0x91;
  constexpr int32_t kA = 0x41;
  struct Case {
    const char* what;
    std::vector<KeyStep> steps;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"press, release, press", {{kScroll, true}, {kScroll, false}, {kScroll, true}}, 1},
      {"press, other key, press", {{kScroll, true}, {kA, true}, {kScroll, true}}, 0},
      {"press, other key released, press", {{kScroll, true}, {kA, false}, {kScroll, true}}, 0},
      {"press, press", {{kScroll, true}, {kScroll, true}}, 1},
      {"three presses: the third starts a new pair",
       {{kScroll, true}, {kScroll, true}, {kScroll, true}},
       1},
      {"four presses", {{kScroll, true}, {kScroll, true}, {kScroll, true}, {kScroll, true}}, 2},
      {"releases only", {{kScroll, false}, {kScroll, false}}, 0},
      {"a single press", {{kScroll, true}, {kScroll, false}}, 0},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeExecutor(/*with_switch=*/true, io_thread_.message_loop_proxy());
    events_->clear();
    for (const KeyStep& step : c.steps) executor_->InjectKeyEvent(KeyEventOf(step));
    const std::vector<IPC::Message> requests = RequestsOnceDone();
    EXPECT_EQ(requests.size(), c.requests);
    for (const IPC::Message& message : requests) {
      EXPECT_EQ(message, IPC::Message(IPC::MSG_ROUTING_CONTROL, kDoubleScrollLockRequestType,
                                      IPC::Message::PRIORITY_NORMAL));
    }
    // Every key, Scroll Lock included, is injected as well.
    EXPECT_EQ(events_->size(), c.steps.size());
  }
}

TEST_F(SessionEventExecutorTest, MouseEventsDoNotBreakTheScrollLockPair) {
  StartServer();
  MakeExecutor(true, io_thread_.message_loop_proxy());
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  executor_->InjectMouseEvent(protocol::MouseEvent());
  executor_->InjectClipboardEvent(protocol::ClipboardEvent());
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  EXPECT_EQ(RequestsOnceDone().size(), 1u);
  EXPECT_EQ(*events_,
            (std::vector<std::string>{"key 145 down", "mouse", "clipboard", "key 145 down"}));
}

TEST_F(SessionEventExecutorTest, WithoutTheSwitchScrollLockIsJustAKey) {
  StartServer();
  MakeExecutor(/*with_switch=*/false, io_thread_.message_loop_proxy());
  for (int i = 0; i < 4; ++i) executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  EXPECT_EQ(RequestsOnceDone().size(), 0u);
  EXPECT_EQ(events_->size(), 4u);
}

TEST_F(SessionEventExecutorTest, WithoutAnIoThreadTheChannelGetsItsOwn) {
  StartServer();
  MakeExecutor(true, nullptr);
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  EXPECT_EQ(RequestsOnceDone().size(), 1u);
}

TEST_F(SessionEventExecutorTest, AMissingServerIsLoggedAndInputGoesOn) {
  logging::ScopedLogCapture log;
  MakeExecutor(true, io_thread_.message_loop_proxy());
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  executor_->InjectKeyEvent(KeyEventOf({0x91, true}));
  executor_->InjectKeyEvent(KeyEventOf({0x41, true}));
  FlushThread(desktop_thread_);
  FlushThread(io_thread_);
  EXPECT_EQ(*events_, (std::vector<std::string>{"key 145 down", "key 145 down", "key 65 down"}));
  EXPECT_TRUE(log.Contains("IPC channel " + channel_name_ + ": cannot connect: ")) << log.Text();
}

TEST_F(SessionEventExecutorTest, WithoutADisplayEventsAreStillInjected) {
  // The desktop thread reads DISPLAY; it is idle while the environment changes.
  unsetenv("DISPLAY");
  logging::ScopedLogCapture log;
  MakeExecutor(false, nullptr);
  executor_->InjectMouseEvent(protocol::MouseEvent());
  FlushThread(desktop_thread_);
  EXPECT_EQ(*events_, std::vector<std::string>{"mouse"});
  EXPECT_TRUE(log.Contains("Failed to open the desktop receiving user input")) << log.Text();
}

TEST_F(SessionEventExecutorTest, EventsQueuedWhenTheExecutorGoesAreDropped) {
  MakeExecutor(false, nullptr);
  base::WaitableEvent release(true, false);
  desktop_thread_.message_loop_proxy()->PostTask("test", base::Closure([&] { release.Wait(); }));
  executor_->InjectKeyEvent(KeyEventOf({0x41, true}));
  executor_->InjectMouseEvent(protocol::MouseEvent());
  executor_.reset();
  release.Signal();
  FlushThread(desktop_thread_);
  EXPECT_TRUE(events_->empty());
}

}  // namespace
}  // namespace duvazedi
