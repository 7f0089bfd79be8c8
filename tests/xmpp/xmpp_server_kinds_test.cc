// What hosts and clients need of the XMPP server, on each server a deployer may run (the
// scripts in deploy/): token sign-in, and relay discovery through the standard external
// service discovery with temporary TURN credentials made from the relay's shared secret.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_temp_dir.h"
#include "duvazedi/jingle_glue/external_service_request.h"
#include "duvazedi/jingle_glue/jingle_info_request.h"
#include "tests/support/needs_root.h"
#include "tests/support/xmpp_server.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace {

constexpr char kTurnSecret[] = "turn-secret-of-this-test";
constexpr int kCredentialSeconds = 3600;

// The password coturn expects for |username| under its shared secret: base64 of
// HMAC-SHA1(secret, username).
std::string TurnPassword(const std::string& username) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), kTurnSecret, sizeof(kTurnSecret) - 1,
            reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest,
            &length)) {
    return std::string();
  }
  return xmpp::Base64Encode(std::string(reinterpret_cast<char*>(digest), length));
}

class XmppServerKindTest : public ::testing::TestWithParam<XmppServer::Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == XmppServer::Kind::kEjabberd) ZV_SKIP_UNLESS_ROOT("ejabberd");
    ASSERT_TRUE(dir_.valid());
    secret_file_ = dir_.path() + "/turn-secret";
    std::ofstream(secret_file_) << kTurnSecret << "\n";
    XmppServer::Options options;
    options.turn = "127.0.0.1:3478";
    options.turn_secret_file = secret_file_;
    server_ = XmppServer::Create(GetParam(), options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_TRUE(server_->AddAccount("alice", &error)) << error;
  }

  std::string Token() {
    std::string error;
    std::string token = server_->IssueToken("alice@" + server_->domain(), 3600, &error);
    EXPECT_FALSE(token.empty()) << error;
    return token;
  }

  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  base::ScopedTempDir dir_{"zv-xmpp-kinds-"};
  std::string secret_file_;
  std::unique_ptr<XmppServer> server_;
};

TEST_P(XmppServerKindTest, ATokenSignsInAndAForgedOneIsRefused) {
  SignIn refused(*server_, "alice", "not-a-token", "oauth2");
  EXPECT_FALSE(refused.ConnectAndWait());
  EXPECT_EQ(SignalStrategy::DISCONNECTED, refused.strategy()->GetState());

  SignIn sign_in(*server_, "alice", Token(), "oauth2");
  ASSERT_TRUE(sign_in.ConnectAndWait()) << server_->ReadLog();
  EXPECT_EQ("alice@" + server_->domain() + "/zevodederi", sign_in.strategy()->GetLocalJid());
}

TEST_P(XmppServerKindTest, RelayDiscoveryHandsOutCredentialsTheRelayAccepts) {
  SignIn sign_in(*server_, "alice", Token(), "oauth2");
  ASSERT_TRUE(sign_in.ConnectAndWait()) << server_->ReadLog();

  ExternalServiceRequest request(sign_in.strategy());
  bool done = false, ok = false;
  std::vector<ExternalService> services;
  request.Send(base::TimeDelta::FromSeconds(5),
               [&](bool success, const std::vector<ExternalService>& found) {
                 done = true;
                 ok = success;
                 services = found;
                 base::MessageLoop::current()->Quit();
               });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(ok) << server_->ReadLog();

  const ExternalService* stun = ExternalServiceRequest::FindUdp(services, "stun");
  ASSERT_TRUE(stun);
  EXPECT_EQ("127.0.0.1", stun->host);
  EXPECT_EQ(3478, stun->port);
  const ExternalService* turn = ExternalServiceRequest::FindUdp(services, "turn");
  ASSERT_TRUE(turn);
  EXPECT_EQ("127.0.0.1", turn->host);
  EXPECT_EQ(3478, turn->port);

  // coturn's time-limited credentials: the user name starts with the expiry time (seconds
  // since the epoch), the password is signed with the shared secret.
  ASSERT_FALSE(turn->username.empty());
  const long long expiry = std::atoll(turn->username.c_str());
  const long long now = static_cast<long long>(time(nullptr));
  EXPECT_GT(expiry, now + kCredentialSeconds - 120) << turn->username;
  EXPECT_LE(expiry, now + kCredentialSeconds + 5) << turn->username;
  EXPECT_EQ(TurnPassword(turn->username), turn->password);
  // The server says when they end, so a long-running host asks again in time.
  EXPECT_LE(std::llabs(static_cast<long long>(turn->expires.ToTimeT()) - expiry), 2)
      << turn->expires.ToTimeT();
}

// Neither server knows the older relay-information query. Its refusal must reach the
// asker, who then asks the standard way; a refusal dropped on the way left a host that never
// learnt its relay.
TEST_P(XmppServerKindTest, TheRelayInformationQueryIsRefusedToTheAsker) {
  SignIn sign_in(*server_, "alice", Token(), "oauth2");
  ASSERT_TRUE(sign_in.ConnectAndWait()) << server_->ReadLog();
  JingleInfoRequest request(sign_in.strategy());
  bool answered = false, refused = false;
  request.set_unanswered_callback([&] {
    refused = true;
    base::MessageLoop::current()->Quit();
  });
  request.Send([&](const std::string&, const std::vector<std::string>&,
                   const std::vector<StunServerAddress>&) {
    answered = true;
    base::MessageLoop::current()->Quit();
  });
  RunUntil([&] { return answered || refused; }, 5000);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(answered);
}

INSTANTIATE_TEST_SUITE_P(Servers, XmppServerKindTest,
                         ::testing::Values(XmppServer::Kind::kProsody, XmppServer::Kind::kEjabberd),
                         [](const auto& info) { return XmppServer::KindName(info.param); });

}  // namespace
}  // namespace duvazedi
