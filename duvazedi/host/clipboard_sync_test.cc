/*
 * Runs ClipboardSync between a fake local clipboard and a stub that records what the client would
 * receive. Local copies are posted, so they reach the stub only when a test runs the loop, while
 * injected client events reach the fake clipboard at once. Running the loop by hand lets the tests
 * look at the state between a copy and its delivery, or destroy the object in that gap.
 */
#include "duvazedi/host/clipboard_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/input/testing/fake_clipboard.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {
namespace {

// The client's end: what reached it.
class RecordingClient : public protocol::ClipboardStub {
 public:
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override {
    events.push_back(event);
  }
  std::vector<protocol::ClipboardEvent> events;
};

protocol::ClipboardEvent FromClient(const std::string& data,
                                    const std::string& mime_type = "text/plain; charset=UTF-8") {
  protocol::ClipboardEvent event;
  event.set_mime_type(mime_type);
  event.set_data(data);
  return event;
}

class ClipboardSyncTest : public ::testing::Test {
 protected:
  // ClipboardSync takes the current thread's loop in its constructor, so the loop must exist
  // before a test body builds one.
  base::MessageLoop loop_;
  FakeClipboard clipboard_;
  RecordingClient client_;
};

TEST_F(ClipboardSyncTest, LocalCopiesReachTheClientMarkedWhenCut) {
  ClipboardSync sync(&clipboard_, &client_);
  ASSERT_TRUE(sync.Start());
  clipboard_.Copy("first");
  clipboard_.Copy("second, cut", /*truncated=*/true);
  EXPECT_TRUE(client_.events.empty());  // posted to the network thread
  loop_.RunUntilIdle();
  ASSERT_EQ(2u, client_.events.size());
  EXPECT_EQ("text/plain; charset=UTF-8", client_.events[0].mime_type());
  EXPECT_EQ("first", client_.events[0].data());
  EXPECT_FALSE(client_.events[0].has_truncated());
  EXPECT_EQ("second, cut", client_.events[1].data());
  EXPECT_TRUE(client_.events[1].truncated());
}

// What a client sends becomes well-formed text within the cap, of the one type there is;
// nothing of it is logged.
TEST_F(ClipboardSyncTest, TheClientsTextIsCheckedBeforeTheDesktopPastesIt) {
  ClipboardSync sync(&clipboard_, &client_);
  ASSERT_TRUE(sync.Start());
  logging::ScopedLogCapture log;
  sync.InjectClipboardEvent(FromClient("plain text"));
  // \xC3 opens a two-byte character but a space follows it, so that byte alone is replaced. The
  // type, in other case and without the space, must still be accepted.
  sync.InjectClipboardEvent(FromClient("bad \xC3 byte", "TEXT/PLAIN;CHARSET=utf-8"));
  sync.InjectClipboardEvent(FromClient("<b>html</b>", "text/html"));
  // The three-byte character starts on the last byte below the cap. Cutting exactly at the cap
  // would split it, so the whole character goes and one byte less than the cap is kept.
  std::string huge(Clipboard::kMaxTextBytes - 1, 'x');
  huge += "\xE2\x82\xAC tail";
  sync.InjectClipboardEvent(FromClient(huge));
  const std::vector<std::string>& set = clipboard_.set_texts();
  // Four events went in; the text/html one never reaches the clipboard.
  ASSERT_EQ(3u, set.size());
  EXPECT_EQ("plain text", set[0]);
  EXPECT_EQ("bad \xEF\xBF\xBD byte", set[1]);
  EXPECT_EQ(std::string(Clipboard::kMaxTextBytes - 1, 'x'), set[2]);
  EXPECT_TRUE(log.Contains("The client's clipboard text was cut to 1048575 bytes"));
  EXPECT_TRUE(log.Contains("Ignoring the client's clipboard of an unknown type"));
  for (const char* secret : {"plain text", "html", "tail"}) {
    EXPECT_EQ(std::string::npos, log.Text().find(secret)) << secret;
  }
}

// Destroyed with a report still on its way, or never started: nothing crosses.
TEST_F(ClipboardSyncTest, NothingCrossesOnceStoppedOrWhenTheClipboardCannotStart) {
  {
    ClipboardSync sync(&clipboard_, &client_);
    ASSERT_TRUE(sync.Start());
    clipboard_.Copy("late");
  }
  EXPECT_FALSE(clipboard_.started());
  // Gives the posted report its chance to run. It is bound to the weak pointer of a destroyed
  // object, so it is dropped without reaching the client.
  loop_.RunUntilIdle();
  EXPECT_TRUE(client_.events.empty());

  clipboard_.set_fails(true);
  ClipboardSync sync(&clipboard_, &client_);
  logging::ScopedLogCapture log;
  EXPECT_FALSE(sync.Start());
  EXPECT_TRUE(log.Contains("The clipboard is not shared: no clipboard here"));
  // The type is one that is accepted, so only the failed Start can be what stops this event.
  sync.InjectClipboardEvent(FromClient("x"));
  EXPECT_TRUE(clipboard_.set_texts().empty());
}

}  // namespace
}  // namespace duvazedi
