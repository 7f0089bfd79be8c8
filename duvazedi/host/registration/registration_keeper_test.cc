/*
 * Drives a keeper through a fake signalling connection and a test clock, so outages, back-off and
 * retries run without real waiting. The callbacks append to one event list, which the tests
 * compare whole, so a missing, extra or misplaced callback shows. Answer and Refuse reply to the
 * last stanza sent, so a request must have gone out before either is called.
 */
#include "duvazedi/host/registration/registration_keeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

constexpr char kBot[] = "directory.example.com";

class RegistrationKeeperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One key serves the whole suite; the keeper does not own it, so it is deleted only after the
    // last test.
    key_ = new HostKeyPair();
    ASSERT_TRUE(key_->Generate());
  }
  static void TearDownTestSuite() { delete key_; }

  RegistrationKeeperTest() : loop_(base::MessageLoop::TYPE_DEFAULT, &clock_) {}

  void SetUp() override {
    // Starting disconnected holds the first request back until the test calls Connect(). It also
    // lets a second SetUp() within one test go through a new connection.
    strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
    RegistrationKeeper::Callbacks callbacks;
    callbacks.registered = [this](const std::string& id, base::TimeDelta) {
      events_.push_back("registered " + id);
    };
    callbacks.lost = [this] { events_.push_back("lost"); };
    callbacks.kept = [this] { events_.push_back("kept"); };
    keeper_ = std::make_unique<RegistrationKeeper>(
        &strategy_, key_,
        [](SignalStrategy* strategy, HostKeyPair* key,
           const RegisterSupportHostRequest::RegisterCallback& callback) {
          return std::make_unique<RegisterSupportHostRequest>(
              strategy, key, kBot, base::TimeDelta::FromSeconds(30), callback);
        },
        callbacks);
  }
  // The callbacks write to events_, which is declared after keeper_ and so would otherwise be
  // destroyed before it.
  void TearDown() override { keeper_.reset(); }

  void Advance(int ms) {
    // Moving the clock only makes timers due; the loop has to run for them to fire.
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    loop_.RunUntilIdle();
  }

  // The last registration sent, as the directory reads it.
  SupportHostRegistration LastRequest() {
    SupportHostRegistration registration;
    std::string error;
    EXPECT_FALSE(strategy_.sent().empty());
    // EXPECT_FALSE does not end the function, so this check keeps back() off an empty list; the
    // caller then gets a default registration.
    if (!strategy_.sent().empty()) {
      EXPECT_TRUE(ParseRegisterSupportHost(*strategy_.sent().back(), &registration, &error))
          << error;
    }
    return registration;
  }

  void Answer(const std::string& id) {
    // The reply repeats the request's id, which is how an iq answer is matched to its request.
    const std::string iq_id = strategy_.sent().back()->Attr(xmpp::kQnId);
    strategy_.Deliver("<iq type='result' id='" + iq_id + "' from='" + kBot +
                      "'><register-support-host-result xmlns='zadezi:remoting'><support-id>" + id +
                      "</support-id><support-id-lifetime>200</support-id-lifetime>"
                      "</register-support-host-result></iq>");
  }

  void Refuse(const char* condition) {
    const std::string iq_id = strategy_.sent().back()->Attr(xmpp::kQnId);
    strategy_.Deliver("<iq type='error' id='" + iq_id + "' from='" + kBot +
                      "'><error type='cancel'><" + condition +
                      " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  }

  // Signalling drops, and the reconnector's attempt comes (the fake connects at once).
  void Outage() {
    strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
    // With the default reconnect options the first attempt comes within this second.
    Advance(1000);
  }

  static HostKeyPair* key_;
  base::TestTickClock clock_;
  base::MessageLoop loop_;
  FakeSignalStrategy strategy_{"alice@example.com/zevodederi"};
  std::unique_ptr<RegistrationKeeper> keeper_;
  std::vector<std::string> events_;
};

HostKeyPair* RegistrationKeeperTest::key_ = nullptr;

TEST_F(RegistrationKeeperTest, AfterEachOutageItSignsInAgainAndAsksForTheSameId) {
  strategy_.Connect();
  EXPECT_EQ("", LastRequest().support_id);
  Answer("1234567");
  for (int outage = 0; outage < 2; ++outage) {
    const size_t sent = strategy_.sent().size();
    Outage();
    ASSERT_EQ(SignalStrategy::CONNECTED, strategy_.GetState());
    // Exactly one new stanza: the connection's return must not send the renewal twice.
    ASSERT_EQ(sent + 1, strategy_.sent().size());
    SupportHostRegistration again = LastRequest();
    EXPECT_EQ("1234567", again.support_id);
    // The same key signs it.
    EXPECT_EQ(key_->GetPublicKey(), again.public_key);
    Answer("1234567");
  }
  EXPECT_EQ((std::vector<std::string>{"registered 1234567", "kept", "kept"}), events_);
}

TEST_F(RegistrationKeeperTest, ARefusedIdIsLostAfterItsRetriesAndNothingMoreHappens) {
  strategy_.Connect();
  Answer("1234567");
  Outage();
  // Refuses attempts 1 and 2, each followed by a 2000 ms wait that brings the next request; the
  // third refusal comes after the loop.
  for (int attempt = 1; attempt < RegistrationKeeper::kRenewAttempts; ++attempt) {
    Refuse("item-not-found");
    EXPECT_EQ((std::vector<std::string>{"registered 1234567"}), events_);
    Advance(static_cast<int>(RegistrationKeeper::kRenewRetry.InMilliseconds()));
    EXPECT_EQ("1234567", LastRequest().support_id);
  }
  Refuse("item-not-found");
  EXPECT_EQ((std::vector<std::string>{"registered 1234567", "lost"}), events_);
  // Lost for good: another outage signs nobody in.
  const size_t sent = strategy_.sent().size();
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  // A minute is far longer than the one second in which Outage() sees a reconnect.
  Advance(60000);
  EXPECT_EQ(SignalStrategy::DISCONNECTED, strategy_.GetState());
  EXPECT_EQ(sent, strategy_.sent().size());
}

TEST_F(RegistrationKeeperTest, AnAnswerWithAnotherIdIsNoRenewalAndAFirstFailureIsLost) {
  strategy_.Connect();
  Answer("1234567");
  Outage();
  // The mismatched ID counts as a failed attempt, the first of three, so neither kept nor lost is
  // reported yet.
  Answer("7654321");
  EXPECT_EQ((std::vector<std::string>{"registered 1234567"}), events_);

  // A keeper whose first registration fails reports it lost and tries nothing.
  keeper_.reset();
  events_.clear();
  SetUp();
  strategy_.Connect();
  Refuse("not-authorized");
  EXPECT_EQ((std::vector<std::string>{"lost"}), events_);
}

}  // namespace
}  // namespace duvazedi
