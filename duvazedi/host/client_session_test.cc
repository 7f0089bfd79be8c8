#include "duvazedi/host/client_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/protocol/session/testing/fake_session.h"

namespace duvazedi {
namespace {

using protocol::KeyEvent;
using protocol::MouseEvent;

// The injector's texts print key codes in decimal: 0x10 appears as "key 16" and 0x41 as "key 65".
constexpr int kShift = 0x10;
constexpr uint32_t kUsbLeftShift = 0x0700E1;
constexpr int kKeyA = 0x41;

KeyEvent Key(int keycode, bool pressed, uint32_t usb_keycode = 0) {
  KeyEvent event;
  event.set_keycode(keycode);
  event.set_pressed(pressed);
  // Zero leaves the field unset, which the session records as a press without a USB code.
  if (usb_keycode) event.set_usb_keycode(usb_keycode);
  return event;
}

// Carries no button, so the session's record of held buttons stays as it is.
MouseEvent MoveTo(int x, int y) {
  MouseEvent event;
  event.set_x(x);
  event.set_y(y);
  return event;
}

// Carries no position, so it is neither clamped nor added to the queue of expected echoes.
MouseEvent Button(MouseEvent::MouseButton button, bool down) {
  MouseEvent event;
  event.set_button(button);
  event.set_button_down(down);
  return event;
}

// Plays the host: records what the session reports and, like the host, destroys the
// session when it closes.
class RecordingHandler : public ClientSession::EventHandler {
 public:
  void OnSessionAuthenticated(ClientSession*) override { events.push_back("authenticated"); }
  void OnSessionAuthenticationFailed(ClientSession*) override { events.push_back("denied"); }
  void OnSessionClosed(ClientSession* client) override {
    events.push_back("closed");
    closed_after_failure = client->connection_failed();
    if (owned && owned->get() == client) owned->reset();
  }
  void OnSessionSequenceNumber(ClientSession*, int64_t number) override {
    events.push_back("sequence " + std::to_string(number));
  }
  void OnSessionRouteChange(ClientSession*, const std::string& channel,
                            const protocol::TransportRoute& route) override {
    events.push_back("route " + channel + " " +
                     protocol::TransportRoute::GetTypeString(route.type));
  }

  std::vector<std::string> events;
  std::unique_ptr<ClientSession>* owned = nullptr;
  // Whether the last session to close had failed rather than closed.
  bool closed_after_failure = false;
};

class ClientSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The raw pointer is kept to drive the connection from the tests. It dangles as soon as
    // client_ is destroyed, so it must not be used after a close.
    session_ = new protocol::FakeSession("helper@example.com/zevodederi");
    client_ = std::make_unique<ClientSession>(
        &handler_, std::make_unique<protocol::ConnectionToClient>(session_), &injector_,
        &capturer_);
    handler_.owned = &client_;
  }

  void Open() {
    // The peers are kept in a member so that the far ends of the channels live on after this
    // function returns.
    peers_ = session_->AuthenticateAndConnectChannels();
    loop_.RunUntilIdle();
    ASSERT_TRUE(client_->authenticated());
  }

  // Declared before the loop that holds its address. Members are destroyed in reverse order, so
  // client_ also goes before the handler, injector, capturer and loop it uses.
  base::TestTickClock clock_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_DEFAULT, &clock_};
  FakeCapturer capturer_{ScreenSize(1280, 1024)};
  RecordingInjector injector_;
  RecordingHandler handler_;
  protocol::FakeSession* session_ = nullptr;  // owned by the client's connection
  std::unique_ptr<ClientSession> client_;
  protocol::FakeSession::Peers peers_;
};

TEST_F(ClientSessionTest, CopiesTheJidAndReportsTheOpenConnection) {
  EXPECT_EQ("helper@example.com/zevodederi", client_->client_jid());
  EXPECT_FALSE(client_->authenticated());
  Open();
  EXPECT_EQ(std::vector<std::string>{"authenticated"}, handler_.events);

  protocol::TransportRoute route;
  route.type = protocol::TransportRoute::RELAY;
  session_->ReportRouteChange("video", route);
  EXPECT_EQ("route video relay", handler_.events.back());
}

// Nothing from before authentication gets through, and nothing of it is remembered: a
// press made then is not released at the end.
TEST_F(ClientSessionTest, InputBeforeTheConnectionOpensIsDroppedAndNotRecorded) {
  client_->InjectKeyEvent(Key(kShift, true));
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, true));
  client_->InjectClipboardEvent(protocol::ClipboardEvent());
  Open();
  EXPECT_TRUE(injector_.events().empty());

  client_->Disconnect();
  // The session held neither the key nor the button, so closing has nothing to release.
  EXPECT_TRUE(injector_.events().empty());
  EXPECT_EQ((std::vector<std::string>{"authenticated", "closed"}), handler_.events);
  EXPECT_FALSE(client_);
}

TEST_F(ClientSessionTest, PointerIsClampedToTheScreen) {
  Open();
  struct Case {
    ScreenSize screen;
    int x, y;
    std::string injected;
  } cases[] = {
      {ScreenSize(1280, 1024), 5000, -10, "mouse 1279,0"},
      {ScreenSize(1280, 1024), -3, 1024, "mouse 0,1023"},
      {ScreenSize(1280, 1024), 1279, 1023, "mouse 1279,1023"},
      {ScreenSize(1280, 1024), 640, 512, "mouse 640,512"},
      // Nothing captured yet: every position becomes the origin.
      {ScreenSize(0, 0), 50, 60, "mouse 0,0"},
  };
  for (const Case& c : cases) {
    // The size is asked for on each event, so a change applies from the next position on, without
    // a new session.
    capturer_.set_size(c.screen);
    client_->InjectMouseEvent(MoveTo(c.x, c.y));
    EXPECT_EQ(std::vector<std::string>{c.injected}, injector_.Take()) << c.x << "," << c.y;
  }
  // An event without a position is passed on without one.
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_RIGHT, true));
  EXPECT_EQ(std::vector<std::string>{"mouse button 3 down"}, injector_.Take());
}

// Counted in whole milliseconds: 1999.999 ms after the local movement is still within the
// two seconds.
TEST_F(ClientSessionTest, LocalMovementBlocksRemoteMouseForTwoSecondsButNotKeys) {
  Open();
  client_->LocalMouseMoved(ScreenPoint{300, 300});
  client_->InjectMouseEvent(MoveTo(10, 10));
  client_->InjectKeyEvent(Key(kKeyA, true));
  EXPECT_EQ(std::vector<std::string>{"key 65 down"}, injector_.Take());

  clock_.Advance(base::TimeDelta::FromMicroseconds(1999999));
  client_->InjectMouseEvent(MoveTo(11, 11));
  EXPECT_TRUE(injector_.Take().empty());
  // Exactly 2000 ms have now passed, which is no longer less than the limit.
  clock_.Advance(base::TimeDelta::FromMicroseconds(1));
  client_->InjectMouseEvent(MoveTo(12, 12));
  EXPECT_EQ(std::vector<std::string>{"mouse 12,12"}, injector_.Take());

  // Each new local movement starts the two seconds again.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  client_->LocalMouseMoved(ScreenPoint{301, 301});
  // The first movement is now 2000 + 1000 + 1999 = 4999 ms old, so only the second one can explain
  // the block.
  clock_.Advance(base::TimeDelta::FromMilliseconds(1999));
  client_->InjectMouseEvent(MoveTo(13, 13));
  EXPECT_TRUE(injector_.Take().empty());
}

TEST_F(ClientSessionTest, DragStartedBeforeLocalMovementContinues) {
  Open();
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, true));
  client_->LocalMouseMoved(ScreenPoint{300, 300});
  client_->InjectMouseEvent(MoveTo(20, 20));
  MouseEvent release = Button(MouseEvent::BUTTON_LEFT, false);
  // The button still counts as held while its own release is checked, so the release passes in
  // spite of the local movement.
  client_->InjectMouseEvent(release);
  // The drag is over; the local user's movement now wins.
  client_->InjectMouseEvent(MoveTo(30, 30));
  EXPECT_EQ((std::vector<std::string>{"mouse button 1 down", "mouse 20,20", "mouse button 1 up"}),
            injector_.Take());
}

TEST_F(ClientSessionTest, EchoOfAnInjectedPositionDoesNotBlock) {
  Open();
  client_->InjectMouseEvent(MoveTo(5000, 7));  // injected, and so echoed, as (1279, 7)
  client_->LocalMouseMoved(ScreenPoint{1279, 7});
  // Had the echo been taken for local movement, this event would be dropped, as the clock has not
  // moved.
  client_->InjectMouseEvent(MoveTo(8, 9));
  EXPECT_EQ((std::vector<std::string>{"mouse 1279,7", "mouse 8,9"}), injector_.Take());
}

// An echo takes the positions injected before it along; a later report of one of those is
// the local user's.
TEST_F(ClientSessionTest, EchoForgetsOlderPositions) {
  Open();
  for (int x = 0; x < 5; ++x) client_->InjectMouseEvent(MoveTo(x, 0));
  // The queue holds x = 0 to 4. This echo removes 0 to 3, so the report of (1, 0) that follows
  // finds no match and starts the block.
  client_->LocalMouseMoved(ScreenPoint{3, 0});
  client_->LocalMouseMoved(ScreenPoint{1, 0});
  // Discards the five moves, so that the check below sees only what becomes of (9, 9).
  injector_.Take();
  client_->InjectMouseEvent(MoveTo(9, 9));
  EXPECT_TRUE(injector_.Take().empty());
}

TEST_F(ClientSessionTest, EchoQueueKeepsTheLatestFiftyPositions) {
  Open();
  // The queue's message is logged only at this level; it is set back before the checks so that
  // later tests are not affected.
  logging::SetVlogLevel(1);
  logging::ScopedLogCapture log;
  // That is 51 positions. The last one takes the queue over its limit of 50, so (0, 0) is dropped
  // and the message is logged once.
  for (int x = 0; x <= 50; ++x) client_->InjectMouseEvent(MoveTo(x, 0));
  logging::SetVlogLevel(0);
  EXPECT_EQ(1, log.Count("Injected mouse positions queue full."));

  // The second position is still known; the first, dropped, is not.
  client_->LocalMouseMoved(ScreenPoint{1, 0});
  client_->InjectMouseEvent(MoveTo(60, 0));
  // The 51 earlier moves are still in the list, so only its last entry is compared.
  EXPECT_EQ("mouse 60,0", injector_.Take().back());
  client_->LocalMouseMoved(ScreenPoint{0, 0});
  client_->InjectMouseEvent(MoveTo(61, 0));
  EXPECT_TRUE(injector_.Take().empty());
}

TEST_F(ClientSessionTest, WhilePausedOnlyReleasesOfHeldKeysAndDragsGetThrough) {
  Open();
  client_->InjectKeyEvent(Key(kShift, true));
  // Discards the press of Shift, which only served to make the key held before the pause.
  injector_.Take();
  client_->set_awaiting_continue_approval(true);

  client_->InjectKeyEvent(Key(kKeyA, true));    // a press: dropped
  client_->InjectKeyEvent(Key(kKeyA, false));   // not held: dropped
  client_->InjectKeyEvent(Key(kShift, false));  // held: let through
  client_->InjectMouseEvent(MoveTo(1, 1));      // dropped
  client_->InjectClipboardEvent(protocol::ClipboardEvent());
  EXPECT_EQ((std::vector<std::string>{"key 16 up", "clipboard"}), injector_.Take());

  client_->set_awaiting_continue_approval(false);
  // The press dropped during the pause was not kept for later, so this one is the first the
  // injector sees.
  client_->InjectKeyEvent(Key(kKeyA, true));
  client_->InjectMouseEvent(MoveTo(2, 2));
  EXPECT_EQ((std::vector<std::string>{"key 65 down", "mouse 2,2"}), injector_.Take());
}

// Watching only: keys, mouse and clipboard are dropped, and what the client held when it
// began is released at once; afterwards the client may control again.
TEST_F(ClientSessionTest, WatchOnlyDropsAllInputAndReleasesWhatIsHeld) {
  Open();
  client_->InjectKeyEvent(Key(kShift, true, kUsbLeftShift));
  client_->InjectMouseEvent(MoveTo(7, 8));
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, true));
  injector_.Take();

  client_->SetWatchOnly(true);
  EXPECT_EQ((std::vector<std::string>{"key 16 up usb 0x700e1", "mouse 7,8 button 1 up"}),
            injector_.Take());
  client_->InjectKeyEvent(Key(kKeyA, true));
  client_->InjectKeyEvent(Key(kShift, false));
  client_->InjectMouseEvent(MoveTo(1, 1));
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, false));
  client_->InjectClipboardEvent(protocol::ClipboardEvent());
  client_->SetWatchOnly(true);
  EXPECT_TRUE(injector_.Take().empty());

  client_->SetWatchOnly(false);
  client_->InjectKeyEvent(Key(kKeyA, true));
  client_->InjectMouseEvent(MoveTo(2, 2));
  client_->InjectClipboardEvent(protocol::ClipboardEvent());
  EXPECT_EQ((std::vector<std::string>{"key 65 down", "mouse 2,2", "clipboard"}), injector_.Take());
  // Nothing was held across: only the new press is released at the end.
  client_->Disconnect();
  EXPECT_EQ((std::vector<std::string>{"key 65 up"}), injector_.Take());
}

TEST_F(ClientSessionTest, DragHeldWhenThePauseStartsContinues) {
  Open();
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_MIDDLE, true));
  client_->set_awaiting_continue_approval(true);
  client_->InjectMouseEvent(MoveTo(3, 4));
  // This release ends the drag, so the pause applies again and the move to (5, 6) is dropped.
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_MIDDLE, false));
  client_->InjectMouseEvent(MoveTo(5, 6));
  EXPECT_EQ((std::vector<std::string>{"mouse button 2 down", "mouse 3,4", "mouse button 2 up"}),
            injector_.Take());
}

// Keys in ascending key-code order, then buttons left, middle, right, at the last
// position; a key goes up under the same physical key it went down with.
TEST_F(ClientSessionTest, DisconnectReleasesHeldKeysAndButtons) {
  Open();
  client_->InjectKeyEvent(Key(kKeyA, true));
  // Pressed after A but released before it, because 0x10 is the lower key code.
  client_->InjectKeyEvent(Key(kShift, true, kUsbLeftShift));
  client_->InjectKeyEvent(Key(0x42, true));
  // Already released, so it must not be released a second time at the end.
  client_->InjectKeyEvent(Key(0x42, false));
  // Clamped to (100, 1023), which is where both buttons are released later: the left press below
  // has no position and leaves this one in place.
  MouseEvent press = MoveTo(100, 5000);
  press.set_button(MouseEvent::BUTTON_RIGHT);
  press.set_button_down(true);
  client_->InjectMouseEvent(press);
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, true));
  // The press itself is passed on, but no bit is set for it, so no release follows.
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_MAX, true));  // not a button we track
  injector_.Take();

  client_->Disconnect();
  EXPECT_EQ((std::vector<std::string>{"key 16 up usb 0x700e1", "key 65 up",
                                      "mouse 100,1023 button 1 up", "mouse 100,1023 button 3 up"}),
            injector_.Take());
  // The handler belongs to the test and not to the session, so its record can still be read after
  // the session is gone.
  EXPECT_EQ("closed", handler_.events.back());
  EXPECT_FALSE(client_);
}

TEST_F(ClientSessionTest, ButtonPressedBeforeAnyPositionIsReleasedAtTheOrigin) {
  Open();
  client_->InjectMouseEvent(Button(MouseEvent::BUTTON_LEFT, true));
  injector_.Take();
  client_->Disconnect();
  // The press carried no position, yet the release always does, and it falls back on the initial
  // (0, 0).
  EXPECT_EQ(std::vector<std::string>{"mouse 0,0 button 1 up"}, injector_.Take());
}

// A session that was sent the host's first authentication message may have tested a
// guess with it, so however it ends without proving the code it is a failed attempt; so
// is one whose proof the host refused. Nothing else is.
TEST_F(ClientSessionTest, EverySessionThatCouldTestAGuessAndDidNotAuthenticateIsDenied) {
  using protocol::Session;
  enum End { kFails, kCloses, kDroppedByTheHost };
  const std::vector<std::string> denied = {"denied", "closed"};
  const std::vector<std::string> closed = {"closed"};
  struct Case {
    const char* name;
    Session::State reached;
    End end;
    protocol::ErrorCode error;
    std::vector<std::string> events;
  } cases[] = {
      {"proof refused before session-accept", Session::CONNECTING, kFails,
       protocol::AUTHENTICATION_FAILED, denied},
      {"no common protocol", Session::CONNECTING, kFails, protocol::INCOMPATIBLE_PROTOCOL, closed},
      {"decline", Session::CONNECTED, kFails, protocol::AUTHENTICATION_FAILED, denied},
      {"success", Session::CONNECTED, kCloses, protocol::OK, denied},
      {"general-error", Session::CONNECTED, kFails, protocol::CHANNEL_CONNECTION_ERROR, denied},
      {"no reason", Session::CONNECTED, kFails, protocol::UNKNOWN_ERROR, denied},
      {"session-accept unanswered", Session::CONNECTED, kFails, protocol::SIGNALING_TIMEOUT,
       denied},
      {"dropped by the host", Session::CONNECTED, kDroppedByTheHost, protocol::OK, denied},
      {"decline after proving the code", Session::AUTHENTICATED, kFails,
       protocol::AUTHENTICATION_FAILED, closed},
      {"channel error after proving the code", Session::AUTHENTICATED, kFails,
       protocol::CHANNEL_CONNECTION_ERROR, closed},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.reached != Session::CONNECTING) session_->SetState(Session::CONNECTED);
    session_->SetState(c.reached);
    handler_.events.clear();
    if (c.end == kDroppedByTheHost) {
      client_->Disconnect();
    } else {
      session_->set_error(c.error);
      session_->SetState(c.end == kFails ? Session::FAILED : Session::CLOSED);
    }
    EXPECT_EQ(c.events, handler_.events) << c.name;
    EXPECT_EQ(c.end == kFails, handler_.closed_after_failure) << c.name;
    EXPECT_FALSE(client_) << c.name;
  }
}

// Half-done sessions do not stay: one that has not proved the code 30 s after it was
// accepted is closed, as a failed attempt. One that has, and is still connecting its
// channels, stays.
TEST_F(ClientSessionTest, SessionThatDoesNotAuthenticateInTimeIsClosedAsAFailedAttempt) {
  session_->SetState(protocol::Session::CONNECTED);
  clock_.Advance(ClientSession::kAuthenticationTimeout - base::TimeDelta::FromMilliseconds(1));
  loop_.RunUntilIdle();
  EXPECT_TRUE(handler_.events.empty());
  logging::ScopedLogCapture log;
  clock_.Advance(base::TimeDelta::FromMilliseconds(1));
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"denied", "closed"}), handler_.events);
  EXPECT_FALSE(client_);
  EXPECT_TRUE(
      log.Contains("The session with helper@example.com/zevodederi did not "
                   "authenticate within 30 s; closing it"));

  SetUp();
  handler_.events.clear();
  session_->SetState(protocol::Session::CONNECTED);
  session_->SetState(protocol::Session::AUTHENTICATED);
  clock_.Advance(ClientSession::kAuthenticationTimeout + ClientSession::kAuthenticationTimeout);
  loop_.RunUntilIdle();
  EXPECT_TRUE(handler_.events.empty());
  ASSERT_TRUE(client_);
  EXPECT_TRUE(client_->connection()->session());
}

}  // namespace
}  // namespace duvazedi
