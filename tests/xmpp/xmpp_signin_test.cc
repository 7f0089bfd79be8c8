// Sign-in against a real Prosody on loopback (started and stopped by the tests): each token
// mechanism, refused tokens, a mechanism the server does not offer, an untrusted
// certificate, and sign-in through SOCKS5 and HTTP CONNECT proxies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_name.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_proxy.h"
#include "tests/xmpp/xmpp_test_util.h"

namespace duvazedi {
namespace {

// Prosody log lines of our auth module naming the mechanisms clients asked for.
std::vector<std::string> RequestedMechanisms(const std::string& log) {
  // Names are kept in log order with repeats, so a test can tell one request from a retry or a
  // fallback.
  std::vector<std::string> out;
  const std::string marker = "SASL mechanism requested: ";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at)) {
    // Stepping past the marker makes the next find look for a later line instead of matching this
    // one again.
    at += marker.size();
    // The name ends at the first whitespace: "SASL mechanism requested: X-OAUTH2\n" yields
    // "X-OAUTH2". If the log stops right after the name, the search gives npos and substr cuts the
    // oversized count at the end of the log.
    out.push_back(log.substr(at, log.find_first_of(" \t\r\n", at) - at));
  }
  return out;
}

class XmppSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    ASSERT_TRUE(server_.AddAccount("alice", &error)) << error;
    ASSERT_TRUE(server_.AddAccount("bob", &error)) << error;
  }
  // Asks the running server for a token that lasts ttl seconds. The check is an EXPECT because
  // ASSERT macros cannot be used in a function that returns a value; after a failure the test goes
  // on with an empty token.
  std::string Token(const std::string& user, int ttl = 3600) {
    std::string error;
    std::string token = server_.IssueToken(user + "@" + server_.domain(), ttl, &error);
    EXPECT_FALSE(token.empty()) << error;
    return token;
  }

  // SignIn and RunUntil work on the current message loop, so one must exist for the whole test.
  // Declared before the server, it is built first and destroyed last.
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  ProsodyServer server_;
};

// Token service -> the mechanism it selects.
struct MechanismCase {
  // Passed to SignIn as the token service. The empty string is a case of its own and must select
  // the same mechanism as "zadezi".
  const char* service;
  const char* mechanism;
};

// The base already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class XmppSignInMechanismTest : public XmppSignInTest,
                                public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(XmppSignInMechanismTest, SignsInAndBindsTheResource) {
  SignIn sign_in(server_, "alice", Token("alice"), GetParam().service);
  ASSERT_TRUE(sign_in.ConnectAndWait()) << server_.ReadLog();
  EXPECT_EQ("alice@localhost/zevodederi", sign_in.strategy()->GetLocalJid());
  // The whole history is compared, so a drop and reconnect on the way to CONNECTED would fail the
  // test even though the final state is right.
  EXPECT_EQ(
      (std::vector<SignalStrategy::State>{SignalStrategy::CONNECTING, SignalStrategy::CONNECTED}),
      sign_in.recorder().states);
  // Comparing with a one-element list also rules out a second request and another mechanism tried
  // first.
  EXPECT_EQ(std::vector<std::string>{GetParam().mechanism}, RequestedMechanisms(server_.ReadLog()));

  sign_in.strategy()->Disconnect();
  // The loop is not run in between, so Disconnect itself has to change the state before it
  // returns.
  EXPECT_EQ(SignalStrategy::DISCONNECTED, sign_in.strategy()->GetState());
}

INSTANTIATE_TEST_SUITE_P(Services, XmppSignInMechanismTest,
                         ::testing::Values(MechanismCase{"oauth2", "X-OAUTH2"},
                                           MechanismCase{"zadezi", "X-ZADEZI-TOKEN"},
                                           MechanismCase{"", "X-ZADEZI-TOKEN"}),
                         base::NameFrom([](const MechanismCase& c) {
                           return *c.service ? std::string("service_") + c.service
                                             : std::string("no_service");
                         }));

// Tokens the server must refuse, and the reason it logs.
enum class BadToken { kExpired, kOtherAccount, kBadSignature, kGarbage };

struct RefusalCase {
  // Becomes the test's name suffix, where gtest accepts only letters, digits and underscores.
  const char* name;
  BadToken token;
  // Text expected in the server's log right after "Token sign-in refused for alice: ".
  const char* reason;
};

class XmppSignInRefusalTest : public XmppSignInTest,
                              public ::testing::WithParamInterface<RefusalCase> {
 protected:
  std::string MakeToken(BadToken kind) {
    switch (kind) {
      case BadToken::kExpired:
        // With a lifetime of zero seconds the token is properly issued for alice, and its age is
        // the only ground for refusal.
        return Token("alice", 0);
      case BadToken::kOtherAccount:
        // A valid token for bob, while the test signs in as alice, so only the account differs.
        return Token("bob");
      case BadToken::kBadSignature: {
        std::string token = Token("alice");
        // A last character 'A' becomes 'B' and any other becomes 'A', so the text changes whatever
        // it ended with, and its length stays the same.
        token.back() = token.back() == 'A' ? 'B' : 'A';
        return token;
      }
      case BadToken::kGarbage:
        return "not-a-token";
    }
    // The switch returns for each enumerator; this serves only a value outside the enum.
    return std::string();
  }
};

TEST_P(XmppSignInRefusalTest, EndsDisconnectedWithTheErrorLogged) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  SignIn sign_in(server_, "alice", MakeToken(GetParam().token), "oauth2");
  EXPECT_FALSE(sign_in.ConnectAndWait());
  EXPECT_EQ(SignalStrategy::DISCONNECTED, sign_in.strategy()->GetState());
  // CONNECTED must not appear even briefly before the refusal.
  EXPECT_EQ((std::vector<SignalStrategy::State>{SignalStrategy::CONNECTING,
                                                SignalStrategy::DISCONNECTED}),
            sign_in.recorder().states);
  EXPECT_TRUE(log.Contains("XMPP connection was closed: error=")) << log.Text();
  // The check above accepts any error number; this one rules out zero, so the close has to carry a
  // real error.
  EXPECT_FALSE(log.Contains("XMPP connection was closed: error=0,")) << log.Text();
  // The client side looks alike in each of these cases. The server's log shows that the token was
  // refused for the intended reason, for instance "token expired" and not "bad token".
  EXPECT_NE(
      std::string::npos,
      server_.ReadLog().find(std::string("Token sign-in refused for alice: ") + GetParam().reason))
      << server_.ReadLog();
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, XmppSignInRefusalTest,
    ::testing::Values(RefusalCase{"Expired", BadToken::kExpired, "token expired"},
                      RefusalCase{"OtherAccount", BadToken::kOtherAccount,
                                  "token issued for another account"},
                      RefusalCase{"BadSignature", BadToken::kBadSignature, "bad token"},
                      RefusalCase{"Garbage", BadToken::kGarbage, "bad token"}),
    base::NameMember());

TEST_F(XmppSignInTest, UntrustedCertificateFailsTheLogin) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  // The system store does not know this run's CA.
  XmppSocketAdapter::Settings settings;
  settings.ca_file.clear();
  // Settings passed here go straight to the socket adapter, so the CA file that SettingsFor takes
  // from the server does not reach it.
  SignIn sign_in(server_, "alice", Token("alice"), "oauth2", &settings);
  EXPECT_FALSE(sign_in.ConnectAndWait());
  EXPECT_EQ(SignalStrategy::DISCONNECTED, sign_in.strategy()->GetState());
  EXPECT_TRUE(log.Contains("TLS handshake with localhost failed")) << log.Text();
  // Nothing reached SASL.
  EXPECT_TRUE(RequestedMechanisms(server_.ReadLog()).empty()) << server_.ReadLog();
}

// Through each proxy kind, with the credentials it wants, and without them.
struct ProxySignInCase {
  const char* name;
  TestProxy::Kind kind;
  ProxyConfig::Type type;
  // What the client offers. The proxy itself wants "proxy-pass" in each case, so "wrong-pass" is
  // the one that gets refused.
  const char* password;
  bool signs_in;
};

class XmppProxySignInTest : public XmppSignInTest,
                            public ::testing::WithParamInterface<ProxySignInCase> {};

TEST_P(XmppProxySignInTest, SignsInThroughTheProxy) {
  const ProxySignInCase& c = GetParam();
  TestProxy proxy(c.kind, "helper", "proxy-pass");
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  XmppSocketAdapter::Settings settings;
  settings.ca_file = server_.ca_file();
  settings.proxy.type = c.type;
  settings.proxy.host = "127.0.0.1";
  settings.proxy.port = proxy.port();
  settings.proxy.user = "helper";
  settings.proxy.password = c.password;
  logging::ScopedLogCapture log(/*pass_through=*/true);
  logging::SetVlogLevel(2);  // The password must stay out of verbose lines too.
  {
    // The inner scope ends the sign-in, whose destructor still runs the loop, before the proxy is
    // stopped.
    SignIn sign_in(server_, "alice", Token("alice"), "oauth2", &settings);
    // An EXPECT lets the test carry on after a failure, so the log level is still put back and the
    // proxy stopped.
    EXPECT_EQ(c.signs_in, sign_in.ConnectAndWait()) << log.Text();
    if (c.signs_in) {
      EXPECT_EQ("alice@localhost/zevodederi", sign_in.strategy()->GetLocalJid());
      EXPECT_EQ(1, proxy.tunnels());
      // The tunnel has to lead to this run's Prosody; together with the count of one, this shows
      // the login went through the proxy.
      EXPECT_EQ("127.0.0.1:" + std::to_string(server_.port()), proxy.last_target());
    } else {
      EXPECT_EQ(0, proxy.tunnels());
      // One refusal and no tunnel mean that the client neither tried the credentials again nor got
      // through some other way.
      EXPECT_EQ(1, proxy.refused_auth());
    }
    EXPECT_FALSE(log.Contains(c.password)) << "the proxy password was logged";
  }
  // The level is not tied to a scope, so it is put back by hand.
  logging::SetVlogLevel(0);
  proxy.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, XmppProxySignInTest,
    ::testing::Values(ProxySignInCase{"Socks5", TestProxy::Kind::kSocks5,
                                      ProxyConfig::Type::kSocks5, "proxy-pass", true},
                      ProxySignInCase{"Socks5WrongPassword", TestProxy::Kind::kSocks5,
                                      ProxyConfig::Type::kSocks5, "wrong-pass", false},
                      ProxySignInCase{"Https", TestProxy::Kind::kHttpConnect,
                                      ProxyConfig::Type::kHttps, "proxy-pass", true},
                      ProxySignInCase{"HttpsWrongPassword", TestProxy::Kind::kHttpConnect,
                                      ProxyConfig::Type::kHttps, "wrong-pass", false}),
    base::NameMember());

// A server that offers only X-ZADEZI-TOKEN: an "oauth2" login finds its mechanism missing
// and fails without asking for any other one (PLAIN included).
TEST(XmppSignInMissingMechanismTest, FailsWithoutTryingAnotherMechanism) {
  // The fixture's server is built with default options, so this test makes its own loop and server
  // to limit the mechanisms.
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  ProsodyServer::Options options;
  options.mechanisms = {"X-ZADEZI-TOKEN"};
  ProsodyServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(server.AddAccount("alice", &error)) << error;
  std::string token = server.IssueToken("alice@localhost", 3600, &error);
  ASSERT_FALSE(token.empty()) << error;

  SignIn sign_in(server, "alice", token, "oauth2");
  EXPECT_FALSE(sign_in.ConnectAndWait());
  EXPECT_EQ(SignalStrategy::DISCONNECTED, sign_in.strategy()->GetState());
  EXPECT_TRUE(RequestedMechanisms(server.ReadLog()).empty()) << server.ReadLog();

  // The same server takes the mechanism it offers.
  SignIn other(server, "alice", token, "zadezi");
  EXPECT_TRUE(other.ConnectAndWait()) << server.ReadLog();
}

}  // namespace
}  // namespace duvazedi
