#include "duvazedi/host/policy_hack/nat_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_tick_clock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/host/policy_hack/testing/fake_policy_store.h"

namespace duvazedi {
namespace policy_hack {
namespace {

class NatPolicyTest : public ::testing::Test {
 protected:
  // The current loop is the policy thread, so StartWatching does not need to hop, and published_
  // can be checked straight after this call. Values and failure flags must be set in store_ before
  // it.
  void Start() {
    policy_ = NatPolicy::CreateWithStore(base::MessageLoopProxy::current(),
                                         std::make_unique<FakePolicyStore>(&store_));
    policy_->StartWatching([this](bool enabled) { published_.push_back(enabled); });
  }
  // policy_ is null here when a test did not call Start or destroyed the policy itself. Stopping
  // first drops the callback, which points at this fixture, before the members go away.
  void TearDown() override {
    if (policy_) policy_->StopWatching(nullptr);
  }
  // The notification runs the registered callback directly; running the loop afterwards also
  // completes work that was posted without a delay.
  void Change() {
    FakePolicyStore::Changed(&store_);
    loop_.RunUntilIdle();
  }

  // Declaration order matters: loop_ holds the address of clock_, and the store inside policy_
  // holds the address of store_, so each must be built before its user and destroyed after it.
  base::TestTickClock clock_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_DEFAULT, &clock_};
  FakePolicyStore::State store_;
  std::unique_ptr<NatPolicy> policy_;
  std::vector<bool> published_;
};

TEST_F(NatPolicyTest, FirstValueFollowsMachineThenUserThenDefault) {
  const struct {
    std::optional<bool> machine;
    std::optional<bool> user;
    bool enabled;
  } cases[] = {
      {std::nullopt, std::nullopt, true},  // neither sets it
      {false, true, false},                // the machine wins
      {true, false, true},
      {std::nullopt, false, false},  // only the user sets it
      {std::nullopt, true, true},
  };
  // A new policy and state for each row make its value a first one. With a shared policy, the
  // third row's true would only count as a change from the second row's false.
  for (const auto& c : cases) {
    FakePolicyStore::State state;
    state.values.machine = c.machine;
    state.values.user = c.user;
    std::vector<bool> published;
    auto policy = NatPolicy::CreateWithStore(base::MessageLoopProxy::current(),
                                             std::make_unique<FakePolicyStore>(&state));
    policy->StartWatching([&published](bool enabled) { published.push_back(enabled); });
    EXPECT_EQ(std::vector<bool>{c.enabled}, published);
    policy->StopWatching(nullptr);
  }
}

// The clipboard policy is read from the same store and levels, and each is published on
// its own changes only.
TEST_F(NatPolicyTest, TheClipboardPolicyIsPublishedBesideTheNatPolicy) {
  std::vector<bool> clipboard;
  policy_ = NatPolicy::CreateWithStore(base::MessageLoopProxy::current(),
                                       std::make_unique<FakePolicyStore>(&store_));
  policy_->StartWatching([this](bool enabled) { published_.push_back(enabled); },
                         [&clipboard](bool allowed) { clipboard.push_back(allowed); });
  EXPECT_EQ(std::vector<bool>{true}, published_);
  EXPECT_EQ(std::vector<bool>{true}, clipboard);  // not set: allowed

  PolicyStore::Values& values = store_.others[NatPolicy::kClipboardPolicyName];
  values.user = true;
  values.machine = false;  // the machine wins
  Change();
  values.user = false;
  Change();
  values = PolicyStore::Values();
  Change();
  EXPECT_EQ((std::vector<bool>{true, false, true}), clipboard);
  EXPECT_EQ(std::vector<bool>{true}, published_);
}

TEST_F(NatPolicyTest, PublishesOnlyChanges) {
  store_.values.user = true;
  Start();
  EXPECT_EQ(std::vector<bool>{true}, published_);
  Change();  // same value
  store_.values.machine = true;
  Change();  // a new source, still the same value
  EXPECT_EQ(std::vector<bool>{true}, published_);
  store_.values.machine = false;
  Change();
  EXPECT_EQ((std::vector<bool>{true, false}), published_);
  // With both levels cleared the result falls back to the default, true. That differs from the
  // false published last, so it counts as a change.
  store_.values.machine.reset();
  store_.values.user.reset();
  Change();
  EXPECT_EQ((std::vector<bool>{true, false, true}), published_);
}

// The fake fills in the values even when it answers kUnsettled, so a policy that ignored the
// result would publish false here at once.
TEST_F(NatPolicyTest, HalfWrittenSourcePublishesNothingUntilItReadsWhole) {
  store_.values.machine = false;
  store_.unsettled = true;
  Start();
  EXPECT_TRUE(published_.empty());
  clock_.Advance(NatPolicy::kUnsettledRetryDelay);
  loop_.RunUntilIdle();
  EXPECT_TRUE(published_.empty());
  // One load came from Start and at least one from the retry after 250 ms.
  const int loads = store_.loads;
  EXPECT_GE(loads, 2);
  store_.unsettled = false;
  clock_.Advance(NatPolicy::kUnsettledRetryDelay);
  loop_.RunUntilIdle();
  EXPECT_EQ(std::vector<bool>{false}, published_);
  // No more retries once it settled.
  clock_.Advance(NatPolicy::kUnsettledRetryDelay * 4);
  loop_.RunUntilIdle();
  // Just one more load, the one that settled. The 1000 ms that followed would have had room for
  // four more retries.
  EXPECT_EQ(loads + 1, store_.loads);
}

TEST_F(NatPolicyTest, UnwatchableSourceIsReadEveryFifteenMinutes) {
  logging::ScopedLogCapture log;
  store_.machine_watch_fails = true;
  Start();
  EXPECT_TRUE(log.Contains("Failed to register machine group policy notification.")) << log.Text();
  EXPECT_FALSE(log.Contains("Failed to register user group policy notification"));
  EXPECT_EQ(std::vector<bool>{true}, published_);
  store_.values.machine = false;
  // Changes seen through the working watch must not start reload chains of their own.
  Change();
  // The user watch still works, so each of these changes causes a reload while the 15 minute poll
  // for the machine level is already pending.
  Change();
  EXPECT_EQ((std::vector<bool>{true, false}), published_);
  const int loads = store_.loads;
  // The clock has not moved since Start, so the poll is due exactly 15 minutes from here: 899 s
  // bring no load, and the next second brings one. A second reload chain would show up as an extra
  // load.
  clock_.Advance(NatPolicy::kFallbackReloadDelay - base::TimeDelta::FromSeconds(1));
  loop_.RunUntilIdle();
  EXPECT_EQ(loads, store_.loads);
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  loop_.RunUntilIdle();
  EXPECT_EQ(loads + 1, store_.loads);
  store_.values.machine = true;
  clock_.Advance(NatPolicy::kFallbackReloadDelay);
  loop_.RunUntilIdle();
  EXPECT_EQ(loads + 2, store_.loads);
  EXPECT_EQ((std::vector<bool>{true, false, true}), published_);
}

TEST_F(NatPolicyTest, LostWatchIsSetUpAgainOrReplacedByPolling) {
  logging::ScopedLogCapture log;
  Start();
  EXPECT_EQ(1, store_.machine_watch_starts);
  // The fake still delivers notifications after this flag is set; only IsWatching answers false
  // for the machine level. The reload that follows has to notice that and start the watch again,
  // which clears the flag.
  store_.machine_watch_lost = true;
  Change();
  EXPECT_EQ(2, store_.machine_watch_starts);  // set up again, quietly
  EXPECT_FALSE(log.Contains("Failed to start watch"));

  store_.machine_watch_lost = true;
  store_.machine_watch_fails = true;
  Change();
  EXPECT_TRUE(log.Contains("Failed to start watch for machine policy change event")) << log.Text();
  EXPECT_FALSE(log.Contains("Failed to start watch for user policy change event"));
  // From now on the machine level is polled, and not set up again at every reload.
  const int loads = store_.loads;
  Change();
  // The third start was the failed attempt above, which the fake counts before refusing. This
  // change adds none.
  EXPECT_EQ(3, store_.machine_watch_starts);
  clock_.Advance(NatPolicy::kFallbackReloadDelay);
  loop_.RunUntilIdle();
  // One load came from the change and one from the 15 minute poll.
  EXPECT_EQ(loads + 2, store_.loads);
}

// The failed user watch leaves a poll pending when watching stops, so stopping has a reload to
// cancel.
TEST_F(NatPolicyTest, StopWatchingEndsCallbacksAndReloads) {
  logging::ScopedLogCapture log;
  store_.user_watch_fails = true;
  Start();
  EXPECT_TRUE(log.Contains("Failed to register user group policy notification")) << log.Text();
  policy_->StopWatching(nullptr);
  const int loads = store_.loads;
  store_.values.user = false;
  Change();
  // The fake drops its callback on StopWatching, so the change above reaches nobody. It is these
  // 30 minutes that show the pending poll is gone.
  clock_.Advance(NatPolicy::kFallbackReloadDelay * 2);
  loop_.RunUntilIdle();
  EXPECT_EQ(loads, store_.loads);
  EXPECT_EQ(std::vector<bool>{true}, published_);
  policy_.reset();
}

// Uses no fixture, since the policy thread brings its own message loop.
TEST(NatPolicyThreadTest, StartAndStopFromAnotherThreadHopToThePolicyThread) {
  base::Thread policy_thread("policy");
  ASSERT_TRUE(policy_thread.Start());
  FakePolicyStore::State state;
  state.values.machine = false;
  auto policy = NatPolicy::CreateWithStore(policy_thread.message_loop_proxy(),
                                           std::make_unique<FakePolicyStore>(&state));
  base::WaitableEvent published(false, false);
  // Both variables start out opposite to what is expected, so the checks cannot pass unless the
  // callback wrote them.
  bool on_policy_thread = false;
  bool value = true;
  base::MessageLoopProxy* proxy = policy_thread.message_loop_proxy().get();
  policy->StartWatching([&](bool enabled) {
    on_policy_thread = proxy->BelongsToCurrentThread();
    value = enabled;
    // Signalled last, so that both writes are finished before the waiting thread reads them.
    published.Signal();
  });
  ASSERT_TRUE(published.TimedWait(base::TimeDelta::FromSeconds(10)));
  EXPECT_TRUE(on_policy_thread);
  EXPECT_FALSE(value);
  base::WaitableEvent done(false, false);
  policy->StopWatching(&done);
  // Once this wait ends the policy thread is through with the callback and the store, so the
  // locals they refer to can be read here and then go out of scope.
  ASSERT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(10)));
  EXPECT_FALSE(state.watching);
  policy_thread.Stop();
}

}  // namespace
}  // namespace policy_hack
}  // namespace duvazedi
