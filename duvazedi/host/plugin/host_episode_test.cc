// The episode with real host threads and doubles for what it builds (a fake signalling
// connection answering the registration, fake desktops, windows and policy store). The
// test's thread plays the plug-in thread: it posts the page's requests as the script
// object does, and records what the episode reports, which is what the page would see.
#include "duvazedi/host/plugin/host_episode.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/run_on_and_wait.h"
#include "base/testing/test_name.h"
#include "base/waitable_event.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/testing/fake_episode_parts.h"
#include "duvazedi/host/registration/registration_keeper.h"
#include "duvazedi/host/zevodederi_host.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

using S = HostEpisode;
using Failure = HostEpisode::Failure;
using Ending = HostEpisode::Ending;

class HostEpisodeTest : public ::testing::Test, public HostEpisode::Delegate {
 protected:
  void Create() {
    context_ = std::make_unique<HostContext>(nullptr, loop_.message_loop_proxy());
    ASSERT_TRUE(context_->Start());
    episode_ = HostEpisode::Create(context_.get(), parts_.Factories(), weak_factory_.GetWeakPtr(),
                                   &weak_episode_);
  }

  void TearDown() override {
    if (episode_) HostEpisode::Destroy(context_.get(), std::move(episode_));
    context_.reset();
  }

  // HostEpisode::Delegate:
  void OnEpisodeStateChanged(const HostEpisode::Report& report) override {
    states_.push_back(report.state);
    reports_.push_back(report);
  }
  void OnNatPolicyChanged(bool nat_traversal_enabled) override {
    policies_.push_back(nat_traversal_enabled);
  }

  base::MessageLoopProxy* network() { return context_->network_message_loop(); }

  // The page's requests, posted as the script object posts them.
  void Connect(const std::string& uid = "host@example.com", const std::string& token = "token-1") {
    network()->PostTask("t", base::BindOnce(&HostEpisode::Connect, weak_episode_, uid, token,
                                            std::string("oauth2")));
  }
  void Disconnect() {
    network()->PostTask("t", base::BindOnce(&HostEpisode::Disconnect, weak_episode_));
  }
  // Runs |task| with the episode on the network thread and waits for it.
  void OnEpisode(const std::function<void(HostEpisode*)>& task) {
    ASSERT_TRUE(base::RunOnAndWait(network(), [&] { task(weak_episode_.get()); }));
  }
  void OnNetwork(const base::Closure& task) { ASSERT_TRUE(base::RunOnAndWait(network(), task)); }

  bool WaitForStates(const std::vector<int>& expected) {
    return base::RunLoopUntil([&] { return states_.size() >= expected.size(); }) &&
           states_ == expected;
  }
  // Lets the threads run, for checks that nothing more happens.
  void Settle(int ms = 100) {
    base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(ms));
  }

  void ReachReceivedAccessCode() {
    Connect();
    ASSERT_TRUE(parts_.AnswerRegistration(network()));
    ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode}));
  }

  void SetPolicy(std::optional<bool> machine) {
    OnNetwork([&] {
      parts_.policy.values.machine = machine;
      policy_hack::FakePolicyStore::Changed(&parts_.policy);
    });
  }

  base::MessageLoop loop_;
  FakeEpisodeParts parts_;
  std::unique_ptr<HostContext> context_;
  std::unique_ptr<HostEpisode> episode_;
  base::WeakPtr<HostEpisode> weak_episode_;
  std::vector<int> states_;
  std::vector<HostEpisode::Report> reports_;
  std::vector<bool> policies_;
  base::WeakPtrFactory<HostEpisodeTest> weak_factory_{this};
};

TEST_F(HostEpisodeTest, AnEpisodeReportsItsCodeAndClientAndAnotherFollows) {
  Create();
  ReachReceivedAccessCode();
  EXPECT_EQ((std::vector<std::string>{"host@example.com oauth2 token-1"}), parts_.logins());
  const HostEpisode::Report& received = reports_.back();
  EXPECT_TRUE(std::regex_match(received.access_code,
                               std::regex(std::string(FakeEpisodeParts::kSupportId) + "[0-9]{5}")))
      << received.access_code;
  EXPECT_EQ(300, received.access_code_lifetime.InSeconds());

  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c-7"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));
  EXPECT_EQ("helper@example.com", reports_.back().client);

  Disconnect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kConnected, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ("", reports_.back().client);
  EXPECT_EQ(Ending::kStopped, reports_.back().ending);
  EXPECT_EQ(Failure::kNone, reports_.back().failure);
  // The episode's desktop went with it, and its windows were torn down.
  ASSERT_TRUE(base::RunLoopUntil([&] { return parts_.live_desktops() == 0; }));

  states_.clear();
  Connect("host@example.com", "token-2");
  ASSERT_TRUE(parts_.AnswerRegistration(network()));
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode}));
  EXPECT_EQ(2u, parts_.logins().size());
  EXPECT_EQ(2, parts_.host_desktop());
}

TEST_F(HostEpisodeTest, DisconnectWhileStartingEndsWithoutAHost) {
  parts_.policy.unsettled = true;  // no policy value yet
  Create();
  Connect();
  ASSERT_TRUE(WaitForStates({S::kStarting}));
  // The connect waits for the policy.
  Settle(300);
  EXPECT_EQ(1u, states_.size());

  Disconnect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kDisconnecting, S::kDisconnected}));
  // The policy arriving later does not resume the dropped connect.
  OnNetwork([&] { parts_.policy.unsettled = false; });
  Settle(400);
  EXPECT_TRUE(parts_.logins().empty());
  EXPECT_EQ(0, parts_.desktops_made());
  EXPECT_EQ(3u, states_.size());
}

TEST_F(HostEpisodeTest, ConnectWaitsForTheFirstPolicyValue) {
  parts_.policy.unsettled = true;
  Create();
  Connect();
  Settle(400);
  EXPECT_EQ((std::vector<int>{S::kStarting}), states_);
  OnNetwork([&] { parts_.policy.unsettled = false; });
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode}));
}

// The page connects, disconnects and connects again while the first desktop environment
// is still being made: the episode that runs is the second one, with its own account and
// its own desktop, and the first desktop is gone.
TEST_F(HostEpisodeTest, AConnectAfterADisconnectWhileTheDesktopIsMadeRunsOnItsOwn) {
  base::WaitableEvent first_entered(true, false);
  base::WaitableEvent release_first(true, false);
  bool first = true;  // main thread
  parts_.desktop_hook = [&] {
    if (!first) return;
    first = false;
    first_entered.Signal();
    release_first.Wait();
  };
  Create();
  Connect("first@example.com", "token-1");
  first_entered.Wait();
  Disconnect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kDisconnecting, S::kDisconnected}));
  Connect("second@example.com", "token-2");
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kDisconnecting, S::kDisconnected, S::kStarting}));
  release_first.Signal();
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kDisconnecting, S::kDisconnected, S::kStarting, S::kRequestedAccessCode}));
  ASSERT_TRUE(base::RunLoopUntil([&] { return parts_.live_desktops() == 1; }));
  Settle();
  EXPECT_EQ((std::vector<std::string>{"second@example.com oauth2 token-2"}), parts_.logins());
  EXPECT_EQ(2, parts_.host_desktop());
  EXPECT_EQ(1, parts_.live_desktops());
  EXPECT_EQ(5u, states_.size());
}

// A registration answer that was queued behind the page's disconnect brings no code back:
// the page sees STARTING, REQUESTED_ACCESS_CODE, DISCONNECTING, DISCONNECTED.
TEST_F(HostEpisodeTest, ARegistrationAnswerBehindADisconnectBringsNoCode) {
  Create();
  Connect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode}));
  ASSERT_TRUE(base::RunLoopUntil([&] {
    bool sent = false;
    OnNetwork([&] { sent = parts_.strategy && !parts_.strategy->sent().empty(); });
    return sent;
  }));
  std::string answer;
  OnNetwork([&] { answer = parts_.RegistrationAnswer(); });
  Disconnect();
  // Queued on the network thread behind the disconnect.
  OnNetwork([&] {
    if (parts_.strategy) parts_.strategy->Deliver(answer);
  });
  ASSERT_TRUE(
      WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kDisconnecting, S::kDisconnected}));
  Settle();
  EXPECT_EQ(4u, states_.size());
  for (const HostEpisode::Report& report : reports_) EXPECT_EQ("", report.access_code);
}

TEST_F(HostEpisodeTest, TurningNatTraversalOffEndsTheEpisodeAndOnOnlyReports) {
  parts_.policy.values.machine = true;
  Create();
  ASSERT_TRUE(base::RunLoopUntil([&] { return policies_.size() == 1; }));
  EXPECT_TRUE(policies_[0]);
  ReachReceivedAccessCode();
  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));

  SetPolicy(false);
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kConnected, S::kDisconnecting, S::kDisconnected}));
  ASSERT_TRUE(base::RunLoopUntil([&] { return policies_.size() == 2; }));
  EXPECT_FALSE(policies_[1]);
  EXPECT_EQ(Ending::kPolicy, reports_.back().ending);

  states_.clear();
  ReachReceivedAccessCode();
  SetPolicy(true);
  ASSERT_TRUE(base::RunLoopUntil([&] { return policies_.size() == 3; }));
  EXPECT_TRUE(policies_[2]);
  Settle();
  EXPECT_EQ(3u, states_.size());
}

TEST_F(HostEpisodeTest, TheFifthFailedAuthenticationEndsTheEpisode) {
  Create();
  for (int episode = 0; episode < 2; ++episode) {
    states_.clear();
    ReachReceivedAccessCode();
    for (int i = 0; i < 4; ++i) {
      OnEpisode([](HostEpisode* e) { e->OnAccessDenied("guess@example.com/x"); });
    }
    Settle();
    EXPECT_EQ(3u, states_.size()) << "episode " << episode;
    // Each episode has its own count: the fifth of this one ends it.
    OnEpisode([](HostEpisode* e) { e->OnAccessDenied("guess@example.com/x"); });
    ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                               S::kDisconnecting, S::kDisconnected}))
        << "episode " << episode;
    EXPECT_EQ(Ending::kTooManyAttempts, reports_.back().ending);
  }
}

TEST_F(HostEpisodeTest, RegistrationFailureEndsInErrorAndDisconnects) {
  Create();
  Connect();
  ASSERT_TRUE(parts_.AnswerRegistration(network(), "0"));  // malformed lifetime
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kError, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(Failure::kDirectoryRefused, reports_[2].failure);
  EXPECT_EQ(Failure::kDirectoryRefused, reports_.back().failure);
  EXPECT_EQ(Ending::kFailed, reports_.back().ending);
}

struct SignInFailure {
  const char* name;
  SignalStrategy::CloseKind kind;
  Failure failure;
};

class HostEpisodeSignInTest : public HostEpisodeTest,
                              public ::testing::WithParamInterface<SignInFailure> {};

// The connection closes before the directory answered: the page hears why.
TEST_P(HostEpisodeSignInTest, ErrorSaysWhySigningInFailed) {
  Create();
  Connect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode}));
  OnNetwork([&] {
    parts_.strategy->set_close_reason({GetParam().kind, 0, 0});
    parts_.strategy->SetStateForTest(SignalStrategy::DISCONNECTED);
  });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kError, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(GetParam().failure, reports_[2].failure);
  EXPECT_EQ(Ending::kFailed, reports_.back().ending);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostEpisodeSignInTest,
    ::testing::Values(
        SignInFailure{"unreachable", SignalStrategy::CloseKind::kUnreachable,
                      Failure::kServerUnreachable},
        SignInFailure{"refused_token", SignalStrategy::CloseKind::kRefusedToken,
                      Failure::kTokenRefused},
        SignInFailure{"tls", SignalStrategy::CloseKind::kTls, Failure::kSecureConnection},
        SignInFailure{"engine", SignalStrategy::CloseKind::kEngine, Failure::kSignIn}),
    base::NameMember());

TEST_F(HostEpisodeTest, ADesktopThatCannotOpenStaysInErrorUntilDisconnect) {
  parts_.desktop_fails = true;
  Create();
  Connect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kError}));
  EXPECT_EQ(Failure::kNoDisplay, reports_.back().failure);
  Settle();
  EXPECT_EQ(2u, states_.size());
  EXPECT_TRUE(parts_.logins().empty());
  // No host was made; the episode ends as one that never got past STARTING.
  Disconnect();
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kError, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(Ending::kFailed, reports_.back().ending);
  parts_.desktop_fails = false;
  states_.clear();
  ReachReceivedAccessCode();
  // A new connect forgets the old failure.
  EXPECT_EQ(Failure::kNone, reports_.back().failure);
}

// The host's server goes away while the code is shown: the host signs in again and asks
// for the same ID, and the page hears nothing of it; only a code the directory will not
// keep ends the episode.
TEST_F(HostEpisodeTest, SignallingLostWhileTheCodeIsShownSignsInAgainAndKeepsTheCode) {
  Create();
  ReachReceivedAccessCode();
  const std::string code = reports_.back().access_code;
  // Drops signalling, then waits for the registration sent after the reconnector's next
  // sign-in (about a second later): its IQ id, if it asks for the same ID.
  auto outage = [&]() {
    size_t sent = 0;
    OnNetwork([&] {
      sent = parts_.strategy->sent().size();
      parts_.strategy->SetStateForTest(SignalStrategy::DISCONNECTED);
    });
    return sent;
  };
  auto renewal = [&](size_t sent_before) {
    std::string id;
    EXPECT_TRUE(base::RunLoopUntil(
        [&] {
          OnNetwork([&] {
            if (parts_.strategy->sent().size() <= sent_before) return;
            const xmpp::XmlElement& iq = *parts_.strategy->sent().back();
            SupportHostRegistration registration;
            std::string error;
            if (ParseRegisterSupportHost(iq, &registration, &error) &&
                registration.support_id == FakeEpisodeParts::kSupportId) {
              id = iq.Attr(xmpp::kQnId);
            }
          });
          return !id.empty();
        },
        base::TimeDelta::FromSeconds(10)));
    return id;
  };
  std::string id = renewal(outage());
  ASSERT_FALSE(id.empty());
  OnNetwork([&] {
    parts_.strategy->Deliver(
        "<iq type='result' id='" + id + "' from='" + FakeEpisodeParts::kBotJid +
        "'><register-support-host-result xmlns='zadezi:remoting'><support-id>" +
        FakeEpisodeParts::kSupportId +
        "</support-id><support-id-lifetime>200</support-id-lifetime>"
        "</register-support-host-result></iq>");
  });
  Settle();
  EXPECT_EQ((std::vector<int>{S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode}),
            states_);
  EXPECT_EQ(code, reports_.back().access_code);

  // Next time the directory no longer has it: after the keeper's retries the code is lost.
  size_t sent = outage();
  for (int attempt = 0; attempt < RegistrationKeeper::kRenewAttempts; ++attempt) {
    id = renewal(sent);
    ASSERT_FALSE(id.empty());
    OnNetwork([&] {
      sent = parts_.strategy->sent().size();
      parts_.strategy->Deliver("<iq type='error' id='" + id + "' from='" +
                               FakeEpisodeParts::kBotJid +
                               "'><error type='cancel'><item-not-found "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    });
  }
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kError, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(Failure::kSignallingLost, reports_.back().failure);
  EXPECT_EQ(Ending::kFailed, reports_.back().ending);
}

TEST_F(HostEpisodeTest, SignallingLostDuringASessionIsLeftToTheChannels) {
  Create();
  ReachReceivedAccessCode();
  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));
  OnNetwork([&] { parts_.strategy->SetStateForTest(SignalStrategy::DISCONNECTED); });
  Settle();
  EXPECT_EQ(4u, states_.size());
}

TEST_F(HostEpisodeTest, OnlyTheServedHelperCountsAndItsLeavingEndsTheEpisode) {
  Create();
  ReachReceivedAccessCode();
  // A session that never authenticated (a wrong code) closing leaves the episode alone.
  OnEpisode([](HostEpisode* episode) {
    episode->OnAccessDenied("guess@example.com/x");
    episode->OnClientDisconnected("guess@example.com/x");
  });
  Settle();
  EXPECT_EQ(3u, states_.size());
  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));
  // A second client that authenticates is not the one served.
  OnEpisode([](HostEpisode* episode) {
    episode->OnClientAuthenticated("other@example.com/c");
    episode->OnClientDisconnected("other@example.com/c");
  });
  Settle();
  EXPECT_EQ(4u, states_.size());
  EXPECT_EQ("helper@example.com", reports_.back().client);
  OnEpisode([](HostEpisode* episode) { episode->OnClientDisconnected("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kConnected, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(Ending::kHelperLeft, reports_.back().ending);
}

// How a visit ended, when the episode did not end it itself: the helper's connection
// failing (another session's failure does not count), or the host shutting down at the
// bar's or the hot key's request.
TEST_F(HostEpisodeTest, ALostConnectionAndTheBarEachEndAVisitForTheirOwnReason) {
  Create();
  ReachReceivedAccessCode();
  OnEpisode([](HostEpisode* episode) {
    episode->OnClientAuthenticated("helper@example.com/c");
    episode->OnClientConnectionLost("other@example.com/c");
    episode->OnClientConnectionLost("helper@example.com/c");
    episode->OnClientDisconnected("helper@example.com/c");
  });
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kConnected, S::kDisconnecting, S::kDisconnected}));
  EXPECT_EQ(Ending::kConnectionLost, reports_.back().ending);

  states_.clear();
  ReachReceivedAccessCode();
  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));
  OnNetwork([&] { parts_.host->Shutdown(base::Closure()); });
  ASSERT_TRUE(WaitForStates({S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode,
                             S::kConnected, S::kDisconnected}));
  EXPECT_EQ(Ending::kStopped, reports_.back().ending);
}

// Chosen before a visit, it holds for the host from its start, and the bar says so; chosen
// during one, at once; and for the next episode too.
TEST_F(HostEpisodeTest, WatchOnlyHoldsAtOnceAndForTheNextEpisode) {
  Create();
  OnEpisode([](HostEpisode* episode) { episode->SetWatchOnly(true); });
  ReachReceivedAccessCode();
  bool watch_only = false;
  OnNetwork([&] { watch_only = parts_.host->watch_only(); });
  EXPECT_TRUE(watch_only);
  ASSERT_TRUE(base::RunLoopUntil([&] { return !parts_.windows.empty(); }));
  EXPECT_EQ("disconnect watch-only", parts_.windows.back());

  OnEpisode([](HostEpisode* episode) { episode->SetWatchOnly(false); });
  OnNetwork([&] { watch_only = parts_.host->watch_only(); });
  EXPECT_FALSE(watch_only);
  ASSERT_TRUE(
      base::RunLoopUntil([&] { return parts_.windows.back() == "disconnect may control"; }));

  OnEpisode([](HostEpisode* episode) { episode->SetWatchOnly(true); });
  Disconnect();
  ASSERT_TRUE(base::RunLoopUntil([&] { return states_.size() == 5; }));
  states_.clear();
  ReachReceivedAccessCode();
  OnNetwork([&] { watch_only = parts_.host->watch_only(); });
  EXPECT_TRUE(watch_only);
}

// Destroyed while a desktop environment is still being made for it: the destruction
// waits for it, and it goes on the main thread without being used.
TEST_F(HostEpisodeTest, DestroyedWhileTheDesktopIsMadeWaitsAndFreesIt) {
  base::WaitableEvent entered(true, false);
  base::WaitableEvent release(true, false);
  parts_.desktop_hook = [&] {
    entered.Signal();
    release.Wait();
  };
  Create();
  Connect();
  entered.Wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.Signal();
  });
  HostEpisode::Destroy(context_.get(), std::move(episode_));
  releaser.join();
  EXPECT_EQ(1, parts_.desktops_made());
  EXPECT_EQ(0, parts_.live_desktops());
  EXPECT_TRUE(parts_.logins().empty());
}

// Destroyed with a helper connected: the host shuts down and the desktop goes before
// Destroy returns (the local user's interface checks that it is torn down on this thread).
TEST_F(HostEpisodeTest, DestroyedDuringAVisitShutsTheHostDownFirst) {
  Create();
  ReachReceivedAccessCode();
  OnEpisode([](HostEpisode* episode) { episode->OnClientAuthenticated("helper@example.com/c"); });
  ASSERT_TRUE(WaitForStates(
      {S::kStarting, S::kRequestedAccessCode, S::kReceivedAccessCode, S::kConnected}));
  HostEpisode::Destroy(context_.get(), std::move(episode_));
  EXPECT_EQ(0, parts_.live_desktops());
}

TEST(HostEpisodeSecretTest, FiveDecimalDigitsThatVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string secret = HostEpisode::GenerateHostSecret();
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9]{5}"))) << secret;
    seen.insert(secret);
  }
  EXPECT_GT(seen.size(), 40u);
}

}  // namespace
}  // namespace duvazedi
