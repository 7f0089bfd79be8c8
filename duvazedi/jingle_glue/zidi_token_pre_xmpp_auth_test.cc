#include "duvazedi/jingle_glue/zidi_token_pre_xmpp_auth.h"

#include <gtest/gtest.h>

#include "base/testing/test_name.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace {

const char kAuthNs[] = "http://auth.example.com/vorm/protocol/auth";

std::unique_ptr<ZidiTokenPreXmppAuth> AuthFor(const std::string& service) {
  xmpp::XmppClientSettings settings;
  settings.user = "user";
  settings.host = "example.com";
  settings.auth_cookie = "tok";
  settings.token_service = service;
  return XmppSignalStrategy::CreatePreXmppAuth(settings, kAuthNs);
}

// The expected XML is compared as text, so attribute order and namespace declarations count as
// well as values.
struct MechanismCase {
  const char* service;
  const char* mechanism;
  const char* auth_xml;
};

class TokenMechanismTest : public testing::TestWithParam<MechanismCase> {};

TEST_P(TokenMechanismTest, ChoosesOnlyItsMechanismAndWritesTheAuthElement) {
  const MechanismCase& c = GetParam();
  auto auth = AuthFor(c.service);
  // The server's offer decides nothing else: PLAIN is never picked.
  EXPECT_EQ(c.mechanism, auth->ChooseBestSaslMechanism(
                             {"PLAIN", "X-ZADEZI-TOKEN", "X-OAUTH2", "SCRAM-SHA-1"}, true));
  // Without its own mechanism in the offer the choice is an empty string, not a fall back to
  // another one.
  EXPECT_EQ("", auth->ChooseBestSaslMechanism({"PLAIN", "SCRAM-SHA-1"}, true));
  EXPECT_EQ(nullptr, auth->CreateSaslMechanism("PLAIN"));
  std::unique_ptr<xmpp::SaslMechanism> mechanism = auth->CreateSaslMechanism(c.mechanism);
  ASSERT_TRUE(mechanism);
  EXPECT_EQ(c.mechanism, mechanism->GetMechanismName());
  std::unique_ptr<xmpp::XmlElement> element = mechanism->StartSaslAuth();
  EXPECT_EQ(c.auth_xml, element->Str());
  std::string decoded;
  ASSERT_TRUE(xmpp::Base64Decode(element->BodyText(), &decoded));
  // The explicit length is needed because the literal starts with a zero byte, which would
  // otherwise end it at once: 1 + 16 + 1 + 3 = 21 bytes.
  EXPECT_EQ(std::string("\0user@example.com\0tok", 21), decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenMechanismTest,
    testing::Values(
        MechanismCase{"oauth2", "X-OAUTH2",
                      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-OAUTH2\" "
                      "xmlns:auth=\"http://auth.example.com/vorm/protocol/auth\" "
                      "auth:service=\"oauth2\" auth:allow-generated-jid=\"true\" "
                      "auth:client-uses-full-bind-result=\"true\">AHVzZXJAZXhhbXBsZS5jb20AdG9r"
                      "</auth>"},
        MechanismCase{"OAuth2", "X-ZADEZI-TOKEN",
                      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                      "mechanism=\"X-ZADEZI-TOKEN\" "
                      "xmlns:auth=\"http://auth.example.com/vorm/protocol/auth\" "
                      "auth:service=\"OAuth2\" auth:allow-generated-jid=\"true\" "
                      "auth:client-uses-full-bind-result=\"true\">AHVzZXJAZXhhbXBsZS5jb20AdG9r"
                      "</auth>"},
        MechanismCase{"", "X-ZADEZI-TOKEN",
                      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                      "mechanism=\"X-ZADEZI-TOKEN\" "
                      "xmlns:auth=\"http://auth.example.com/vorm/protocol/auth\" "
                      "auth:allow-generated-jid=\"true\" "
                      "auth:client-uses-full-bind-result=\"true\">AHVzZXJAZXhhbXBsZS5jb20AdG9r"
                      "</auth>"}),
    base::NameFrom([](const MechanismCase& c) {
      return *c.service ? std::string("service_") + c.service : std::string("no_service");
    }));

TEST(ZidiTokenPreXmppAuthTest, IsDoneAtOnce) {
  auto auth = AuthFor("oauth2");
  bool done = false;
  // The callback has to be set before the start call, which runs it before returning; no message
  // loop is involved.
  auth->set_auth_done_callback([&done] { done = true; });
  auth->StartPreXmppAuth(xmpp::Jid("user@example.com"), {"h", 5222}, "", "", "tok");
  EXPECT_TRUE(done);
  EXPECT_TRUE(auth->IsAuthDone());
  EXPECT_TRUE(auth->IsAuthorized());
  EXPECT_FALSE(auth->HadError());
  EXPECT_EQ(0, auth->GetError());
  EXPECT_EQ("", auth->GetAuthToken());
  EXPECT_EQ("", auth->GetCaptchaChallenge());
}

// The parentheses are escaped because the expected message is a regular expression.
TEST(ZidiTokenPreXmppAuthDeathTest, EmptyMechanismIsRefused) {
  EXPECT_DEATH(ZidiTokenPreXmppAuth("u@d", "t", "s", "", kAuthNs),
               "Check failed: !auth_mechanism_.empty\\(\\). ");
}

}  // namespace
}  // namespace duvazedi
