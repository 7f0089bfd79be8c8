#include "duvazedi/host/ui/it2me_host_user_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/ui/testing/fake_local_input_monitor.h"
#include "duvazedi/host/ui/testing/fake_windows.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {
namespace {

const char kAlice[] = "alice@example.com/zevodederi";
const char kBob[] = "bob@example.com/zevodederi";
constexpr int kKeyA = 0x41;

base::TimeDelta Minutes(double minutes) {
  return base::TimeDelta::FromMilliseconds(static_cast<int64_t>(minutes * 60 * 1000));
}

// The host, its UI thread and its timers all on the test's loop, whose clock only the test
// moves: ten minutes pass in no time.
class It2MeHostUserInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observer_.events = &host_events_;
    host()->AddStatusObserver(&observer_);

    ui_ = std::make_unique<It2MeHostUserInterface>(host(), harness_.context());
    auto disconnect_window = std::make_unique<FakeDisconnectWindow>(&ui_log_);
    auto continue_window = std::make_unique<FakeContinueWindow>(&ui_log_);
    auto monitor = std::make_unique<FakeLocalInputMonitor>(&ui_log_);
    disconnect_window_ = disconnect_window.get();
    continue_window_ = continue_window.get();
    monitor_ = monitor.get();
    ui_->set_no_answer_callback([this] { host_events_.push_back("no answer"); });
    ui_->Init(std::move(disconnect_window), std::move(continue_window), std::move(monitor));
    host()->Start();
  }

  void TearDown() override {
    // The UI leaves the host's observers when the host has shut down; only then may it go.
    host()->Shutdown(base::Closure());
    loop_.RunUntilIdle();
    ui_->Teardown();
    ui_.reset();
    host()->RemoveStatusObserver(&observer_);
  }

  ZevodederiHost* host() { return harness_.host(); }

  // Alice's session authenticates; the clock counts from here.
  protocol::FakeSession* AuthenticateAlice() {
    protocol::FakeSession* session = harness_.Accept(kAlice);
    harness_.Authenticate(session);
    start_ = clock_.NowTicks();
    return session;
  }

  // Moves the clock to |since_start| after Alice authenticated and runs what is due.
  void RunUntil(base::TimeDelta since_start) {
    clock_.Advance(start_ + since_start - clock_.NowTicks());
    loop_.RunUntilIdle();
  }

  // Whether a key press from |jid| reaches the desktop now.
  bool KeyGetsThrough(const std::string& jid) {
    harness_.injector()->Take();
    harness_.SendKey(jid, kKeyA, true);
    harness_.SendKey(jid, kKeyA, false);
    return !harness_.injector()->Take().empty();
  }

  bool HostShutDown() const { return !host_events_.empty() && host_events_.back() == "shutdown"; }

  base::TestTickClock clock_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_DEFAULT, &clock_};
  std::vector<std::string> host_events_;
  RecordingStatusObserver observer_;
  HostHarness harness_;
  std::vector<std::string> ui_log_;
  FakeDisconnectWindow* disconnect_window_ = nullptr;  // owned by ui_
  FakeContinueWindow* continue_window_ = nullptr;      // owned by ui_
  FakeLocalInputMonitor* monitor_ = nullptr;           // owned by ui_
  std::unique_ptr<It2MeHostUserInterface> ui_;
  base::TimeTicks start_;
};

TEST_F(It2MeHostUserInterfaceTest, FirstClientIsNamedWithoutItsResourceAndTheMouseWatched) {
  AuthenticateAlice();
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com"}),
            ui_log_);
  EXPECT_EQ(host(), disconnect_window_->host());
  EXPECT_EQ(host(), monitor_->host());

  // The monitor reports to the host, which holds the client's mouse back.
  monitor_->MoveMouse(ScreenPoint{5, 5});
  loop_.RunUntilIdle();
  harness_.injector()->Take();
  harness_.SendMouse(kAlice, 1, 1);
  EXPECT_TRUE(harness_.injector()->Take().empty());
}

TEST_F(It2MeHostUserInterfaceTest, UnansweredPromptAtTenMinutesShutsTheHostDownAtEleven) {
  AuthenticateAlice();
  RunUntil(Minutes(10) - base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(continue_window_->visible());
  EXPECT_TRUE(KeyGetsThrough(kAlice));

  RunUntil(Minutes(10));
  EXPECT_TRUE(continue_window_->visible());
  EXPECT_EQ(host(), continue_window_->host());
  EXPECT_FALSE(KeyGetsThrough(kAlice));  // paused while the local user is asked

  RunUntil(Minutes(11) - base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(HostShutDown());
  RunUntil(Minutes(11));
  EXPECT_TRUE(HostShutDown());
  // Told before the host shut down for it.
  EXPECT_EQ((std::vector<std::string>{std::string("authenticated ") + kAlice, "no answer",
                                      std::string("disconnected ") + kAlice, "shutdown"}),
            host_events_);
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com",
                                      "continue show", "continue hide", "monitor stop",
                                      "disconnect hide"}),
            ui_log_);
}

TEST_F(It2MeHostUserInterfaceTest, ContinuingAtTenAndAHalfMinutesPromptsAgainAtTwentyAndAHalf) {
  AuthenticateAlice();
  RunUntil(Minutes(10));
  ASSERT_TRUE(continue_window_->visible());
  RunUntil(Minutes(10.5));
  continue_window_->Answer(true);
  loop_.RunUntilIdle();
  EXPECT_TRUE(KeyGetsThrough(kAlice));  // unpaused at once

  RunUntil(Minutes(11));
  EXPECT_FALSE(HostShutDown());  // the minute to answer no longer counts
  RunUntil(Minutes(20.5) - base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(continue_window_->visible());
  RunUntil(Minutes(20.5));
  EXPECT_TRUE(continue_window_->visible());
  EXPECT_FALSE(KeyGetsThrough(kAlice));
}

TEST_F(It2MeHostUserInterfaceTest, StopSharingShutsTheHostDown) {
  AuthenticateAlice();
  RunUntil(Minutes(10));
  continue_window_->Answer(false);
  loop_.RunUntilIdle();
  EXPECT_TRUE(HostShutDown());
  EXPECT_EQ("disconnect hide", ui_log_.back());
  EXPECT_EQ(0, std::count(host_events_.begin(), host_events_.end(), "no answer"));
}

// The bar hears of changes only, in the order made.
TEST_F(It2MeHostUserInterfaceTest, TheBarIsToldWhenTheHelperMayOnlyWatch) {
  AuthenticateAlice();
  ui_->SetWatchOnly(false);
  ui_->SetWatchOnly(true);
  ui_->SetWatchOnly(true);
  ui_->SetWatchOnly(false);
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com",
                                      "disconnect watch-only", "disconnect may control"}),
            ui_log_);
}

// One client per episode: a second that authenticates is turned away and the host stops,
// which ends the first client's session too.
TEST_F(It2MeHostUserInterfaceTest, SecondClientToAuthenticateEndsTheEpisode) {
  AuthenticateAlice();
  harness_.Authenticate(harness_.Accept(kBob));
  EXPECT_EQ(
      (std::vector<std::string>{
          std::string("authenticated ") + kAlice, std::string("disconnected ") + kAlice,
          std::string("authenticated ") + kBob, std::string("disconnected ") + kBob, "shutdown"}),
      host_events_);
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com",
                                      "monitor stop", "disconnect hide"}),
            ui_log_);
}

TEST_F(It2MeHostUserInterfaceTest, OnlyTheShownClientLeavingEndsTheUi) {
  protocol::FakeSession* alice = AuthenticateAlice();
  ui_->OnClientDisconnected("mallory@example.com/zevodederi");
  loop_.RunUntilIdle();
  EXPECT_EQ(2u, ui_log_.size());

  alice->Close();  // the client leaves
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com",
                                      "monitor stop", "disconnect hide"}),
            ui_log_);
  RunUntil(Minutes(30));
  EXPECT_EQ(4u, ui_log_.size());  // no prompt for a client that is gone
  EXPECT_FALSE(HostShutDown());

  // The episode has had its client: whoever authenticates next is a second one.
  harness_.Authenticate(harness_.Accept(kBob));
  EXPECT_TRUE(HostShutDown());
  EXPECT_EQ(4u, ui_log_.size());
}

TEST_F(It2MeHostUserInterfaceTest, TeardownStopsEverythingAndCancelsWhatIsPending) {
  AuthenticateAlice();
  RunUntil(Minutes(10));
  ui_->OnClientDisconnected(kAlice);  // on its way to the UI thread
  ui_->Teardown();
  EXPECT_EQ((std::vector<std::string>{"monitor start", "disconnect show alice@example.com",
                                      "continue show", "monitor stop", "disconnect hide",
                                      "continue hide"}),
            ui_log_);
  RunUntil(Minutes(12));
  EXPECT_EQ(6u, ui_log_.size());
  EXPECT_FALSE(HostShutDown());  // the one-minute timer was cancelled
}

}  // namespace
}  // namespace duvazedi
