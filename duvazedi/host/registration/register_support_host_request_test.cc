#include "duvazedi/host/registration/register_support_host_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_name.h"
#include "crypto/rsa_signature.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

constexpr char kHostJid[] = "alice@example.com/zevodederi4F2A";
constexpr char kBotJid[] = "directory.example.com";

std::string Result(const std::string& id_part, const std::string& lifetime_part) {
  return "<register-support-host-result xmlns='zadezi:remoting'>" + id_part + lifetime_part +
         "</register-support-host-result>";
}

using Failure = RegisterSupportHostRequest::Failure;

struct Outcome {
  int calls = 0;
  bool success = false;
  std::string support_id;
  base::TimeDelta lifetime;
  Failure failure = Failure::kNone;
};

class RegisterSupportHostRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_pair_ = new HostKeyPair();
    ASSERT_TRUE(key_pair_->Generate());
  }
  static void TearDownTestSuite() {
    delete key_pair_;
    key_pair_ = nullptr;
  }

  void SetUp() override { strategy_.SetStateForTest(SignalStrategy::CONNECTING); }
  void TearDown() override { request_.reset(); }

  void Create(base::TimeDelta timeout = RegisterSupportHostRequest::kDefaultTimeout) {
    request_ = std::make_unique<RegisterSupportHostRequest>(
        &strategy_, key_pair_, kBotJid, timeout,
        [this](bool success, const std::string& id, base::TimeDelta lifetime) {
          ++outcome_.calls;
          outcome_.success = success;
          outcome_.support_id = id;
          outcome_.lifetime = lifetime;
          outcome_.failure = request_->failure();
        });
  }

  // Connects and answers the registration with |body_xml| as the result's content.
  void AnswerWith(const std::string& type, const std::string& body_xml) {
    Create();
    strategy_.SetStateForTest(SignalStrategy::CONNECTED);
    ASSERT_EQ(1u, strategy_.sent().size());
    const std::string id = strategy_.sent()[0]->Attr(xmpp::kQnId);
    strategy_.Deliver("<iq type='" + type + "' id='" + id + "' from='" + kBotJid + "'>" + body_xml +
                      "</iq>");
  }

  static HostKeyPair* key_pair_;
  base::MessageLoop loop_;
  FakeSignalStrategy strategy_{kHostJid};
  std::unique_ptr<RegisterSupportHostRequest> request_;
  Outcome outcome_;
};

HostKeyPair* RegisterSupportHostRequestTest::key_pair_ = nullptr;

TEST_F(RegisterSupportHostRequestTest, SendsKeyAndSignatureOverFullJidAndTimeOnceConnected) {
  Create();
  EXPECT_TRUE(strategy_.sent().empty());
  const int64_t before = base::Time::Now().ToTimeT();
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  const int64_t after = base::Time::Now().ToTimeT();
  ASSERT_EQ(1u, strategy_.sent().size());
  const xmpp::XmlElement& iq = *strategy_.sent()[0];
  EXPECT_EQ("set", iq.Attr(xmpp::kQnType));
  EXPECT_EQ(kBotJid, iq.Attr(xmpp::kQnTo));

  // What the directory does: the key and time from the stanza, the JID from its sender.
  SupportHostRegistration registration;
  std::string error;
  ASSERT_TRUE(ParseRegisterSupportHost(iq, &registration, &error)) << error;
  EXPECT_EQ(key_pair_->GetPublicKey(), registration.public_key);
  const int64_t time = std::stoll(registration.time_text);
  EXPECT_LE(before, time);
  EXPECT_GE(after, time);
  std::string key, signature;
  ASSERT_TRUE(xmpp::Base64Decode(registration.public_key, &key));
  ASSERT_TRUE(xmpp::Base64Decode(registration.signature, &signature));
  EXPECT_TRUE(crypto::VerifyPkcs1v15(key, crypto::SignatureHash::kSha1,
                                     std::string(kHostJid) + " " + registration.time_text,
                                     signature));
  // The time attribute carries the namespace, written with a prefix.
  EXPECT_NE(std::string::npos, iq.Str().find(":time=\"" + registration.time_text + "\""))
      << iq.Str();
  EXPECT_EQ(0, outcome_.calls);
}

TEST_F(RegisterSupportHostRequestTest, GoodAnswerGivesIdAndLifetimeOnce) {
  AnswerWith("result", Result("<support-id> 1234567</support-id>",
                              "<support-id-lifetime>300</support-id-lifetime>"));
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_TRUE(outcome_.success);
  EXPECT_EQ(" 1234567", outcome_.support_id);  // verbatim, not trimmed
  EXPECT_EQ(base::TimeDelta::FromSeconds(300), outcome_.lifetime);
  EXPECT_EQ(Failure::kNone, outcome_.failure);
  EXPECT_EQ(0u, strategy_.listener_count());
  // The connection dropping afterwards reports nothing more.
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  EXPECT_EQ(1, outcome_.calls);
}

struct BadAnswer {
  const char* name;
  const char* type;
  std::string body;
  const char* log;
  Failure failure = Failure::kBadAnswer;
};

class RegisterSupportHostBadAnswerTest : public RegisterSupportHostRequestTest,
                                         public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(RegisterSupportHostBadAnswerTest, FailsWithTheLogLine) {
  logging::ScopedLogCapture log;
  AnswerWith(GetParam().type, GetParam().body);
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_FALSE(outcome_.success);
  EXPECT_EQ("", outcome_.support_id);
  EXPECT_TRUE(outcome_.lifetime.is_zero());
  EXPECT_EQ(GetParam().failure, outcome_.failure);
  EXPECT_TRUE(log.Contains(GetParam().log)) << log.Text();
}

const std::string kId = "<support-id>1234567</support-id>";
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterSupportHostBadAnswerTest,
    ::testing::Values(
        BadAnswer{"zero", "result", Result(kId, "<support-id-lifetime>0</support-id-lifetime>"),
                  "<support-id-lifetime> is malformed in the host registration response: <iq"},
        BadAnswer{"negative", "result",
                  Result(kId, "<support-id-lifetime>-5</support-id-lifetime>"),
                  "<support-id-lifetime> is malformed in the host registration response: "},
        BadAnswer{"letters", "result",
                  Result(kId, "<support-id-lifetime>abc</support-id-lifetime>"),
                  "<support-id-lifetime> is malformed in the host registration response: "},
        BadAnswer{"trailing", "result",
                  Result(kId, "<support-id-lifetime>300s</support-id-lifetime>"),
                  "<support-id-lifetime> is malformed in the host registration response: "},
        BadAnswer{"no_lifetime", "result", Result(kId, ""),
                  "<support-id-lifetime> is missing in the host registration response: "},
        BadAnswer{"no_id", "result", Result("", "<support-id-lifetime>300</support-id-lifetime>"),
                  "<support-id> is missing in the host registration response: "},
        BadAnswer{"no_result", "result", "",
                  "<register-support-host-result> is missing in the host registration "
                  "response: "},
        BadAnswer{"error", "error",
                  "<error type='auth'><not-authorized "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
                  "Received error in response to heartbeat: <iq", Failure::kErrorAnswer}),
    base::NameMember());

TEST_F(RegisterSupportHostRequestTest, LoginFailureGivesOneFailureAndSendsNothing) {
  Create();
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_FALSE(outcome_.success);
  EXPECT_EQ(Failure::kSignalling, outcome_.failure);
  EXPECT_TRUE(strategy_.sent().empty());
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  EXPECT_TRUE(strategy_.sent().empty());
  EXPECT_EQ(1, outcome_.calls);
}

TEST_F(RegisterSupportHostRequestTest, ConnectionDroppingWhileWaitingFails) {
  Create();
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_FALSE(outcome_.success);
  EXPECT_EQ(Failure::kSignalling, outcome_.failure);
}

TEST_F(RegisterSupportHostRequestTest, SilentDirectoryFailsAfterTheTimeOut) {
  logging::ScopedLogCapture log;
  Create(base::TimeDelta::FromMilliseconds(20));
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  ASSERT_TRUE(
      base::RunLoopUntil([this] { return outcome_.calls > 0; }, base::TimeDelta::FromSeconds(5)));
  EXPECT_FALSE(outcome_.success);
  EXPECT_EQ(Failure::kNoAnswer, outcome_.failure);
  EXPECT_TRUE(
      log.Contains("The directory directory.example.com did not answer the host "
                   "registration within 0.02 s."))
      << log.Text();
  // A late answer changes nothing.
  const std::string id = strategy_.sent()[0]->Attr(xmpp::kQnId);
  strategy_.Deliver("<iq type='result' id='" + id + "' from='" + kBotJid + "'>" +
                    Result(kId, "<support-id-lifetime>300</support-id-lifetime>") + "</iq>");
  EXPECT_EQ(1, outcome_.calls);
}

TEST_F(RegisterSupportHostRequestTest, CallbackMayDestroyTheRequest) {
  request_ = std::make_unique<RegisterSupportHostRequest>(
      &strategy_, key_pair_, kBotJid, RegisterSupportHostRequest::kDefaultTimeout,
      [this](bool success, const std::string&, base::TimeDelta) {
        ++outcome_.calls;
        outcome_.success = success;
        request_.reset();
      });
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  const std::string id = strategy_.sent()[0]->Attr(xmpp::kQnId);
  strategy_.Deliver("<iq type='result' id='" + id + "' from='" + kBotJid + "'>" +
                    Result(kId, "<support-id-lifetime>60</support-id-lifetime>") + "</iq>");
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_TRUE(outcome_.success);
  EXPECT_FALSE(request_);
}

TEST_F(RegisterSupportHostRequestTest, HostWithoutKeyDoesNotRegister) {
  HostKeyPair no_key;
  request_ = std::make_unique<RegisterSupportHostRequest>(
      &strategy_, &no_key, kBotJid, RegisterSupportHostRequest::kDefaultTimeout,
      [this](bool success, const std::string&, base::TimeDelta) {
        ++outcome_.calls;
        outcome_.success = success;
      });
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  EXPECT_TRUE(strategy_.sent().empty());
  EXPECT_EQ(1, outcome_.calls);
  EXPECT_FALSE(outcome_.success);
  EXPECT_EQ(Failure::kNoKey, request_->failure());
}

}  // namespace
}  // namespace duvazedi
