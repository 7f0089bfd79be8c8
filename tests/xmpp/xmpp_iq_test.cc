// IQ round trips through a real Prosody between two signed-in strategies, the
// relay-information answer, and a check that no secret reaches the log.
#include <gtest/gtest.h>

#include <memory>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/jingle_info_request.h"
#include "tests/support/prosody_server.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

// Answerer matches on this namespace, so a query in any other one passes it by.
constexpr char kTestNs[] = "zevodederi:test";

std::unique_ptr<xmpp::XmlElement> Query(const char* ns) {
  return std::make_unique<xmpp::XmlElement>(xmpp::QName(ns, "query"), true);
}

// Gives every test its own server with two accounts, and a client for each. SetUp() leaves both
// clients unconnected; a test connects those it needs.
class XmppIqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProsodyServer::Options options;
    // RelayInformationComesFromTheServerConfiguration expects exactly these values, in this order,
    // so change both together.
    options.stun_servers = {"127.0.0.1:3478", "stun.example.net:19302"};
    options.relay_servers = {"relay.example.net"};
    options.relay_token = "relay-token-1";
    server_ = std::make_unique<ProsodyServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_TRUE(server_->AddAccount("alice", &error)) << error;
    ASSERT_TRUE(server_->AddAccount("bob", &error)) << error;
    // Kept in a member, unlike bob's, because the log test searches for it.
    alice_token_ = server_->IssueToken("alice@localhost", 3600, &error);
    ASSERT_FALSE(alice_token_.empty()) << error;
    std::string bob_token = server_->IssueToken("bob@localhost", 3600, &error);
    alice_ = std::make_unique<SignIn>(*server_, "alice", alice_token_, "oauth2");
    bob_ = std::make_unique<SignIn>(*server_, "bob", bob_token, "oauth2");
  }
  // The clients go before the server they talk to. This also runs after a failed SetUp(), when
  // some of these may still be null, which reset() accepts.
  void TearDown() override {
    alice_.reset();
    bob_.reset();
    server_.reset();
  }

  // Sends |body| from alice to bob and waits for the reply or the time-out.
  struct Outcome {
    // Stays false if the wait ended without any callback, which an empty reply alone couldn't tell
    // from a reported time-out.
    bool called = false;
    std::string reply;  // empty: timed out
  };
  // Both clients have to be signed in already, as bob's address is taken from his strategy. A
  // |timeout_ms| of 0 sets no time-out here.
  Outcome AskBob(std::unique_ptr<xmpp::XmlElement> body, int timeout_ms) {
    Outcome outcome;
    IqSender sender(alice_->strategy());
    // The callback writes to outcome by reference. That holds because request and sender are
    // declared after it and so are destroyed first.
    auto request = sender.SendIq("get", bob_->strategy()->GetLocalJid(), std::move(body),
                                 [&outcome](IqRequest*, const xmpp::XmlElement* reply) {
                                   outcome.called = true;
                                   // A null reply is how a time-out is reported; outcome.reply
                                   // then stays empty.
                                   if (reply) outcome.reply = reply->Str();
                                   base::MessageLoop::current()->Quit();
                                 });
    EXPECT_TRUE(request);
    if (!request) return outcome;
    if (timeout_ms > 0) request->SetTimeout(base::TimeDelta::FromMilliseconds(timeout_ms));
    RunUntil([&outcome] { return outcome.called; });
    return outcome;
  }

  // Declared first, so it exists before the server and the clients are created and is destroyed
  // after them. The callbacks reach it through MessageLoop::current().
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  std::unique_ptr<ProsodyServer> server_;
  std::string alice_token_;
  std::unique_ptr<SignIn> alice_;
  std::unique_ptr<SignIn> bob_;
};

// Bob answers requests in the test namespace with a result; the rest his client refuses.
class Answerer : public SignalStrategy::Listener {
 public:
  explicit Answerer(SignalStrategy* strategy) : strategy_(strategy) {}
  // Returning true claims the stanza. Returning false leaves it to the rest of bob's client, which
  // sends the error that the unknown namespace case expects.
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override {
    const xmpp::XmlElement* query = stanza->FirstNamed(xmpp::QName(kTestNs, "query"));
    if (!query || stanza->Attr(xmpp::QName("", "type")) != "get") return false;
    // Claiming the stanza without replying also keeps that error from being sent, so alice hears
    // nothing and her request runs into its time-out.
    if (query->Attr(xmpp::QName("", "mode")) == "ignore") return true;  // never answered
    auto reply = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsClient, "iq"));
    reply->SetAttr(xmpp::QName("", "type"), "result");
    // Sender and recipient swap, and the id is copied, since that is what ties a reply to its
    // request.
    reply->SetAttr(xmpp::QName("", "to"), stanza->Attr(xmpp::QName("", "from")));
    reply->SetAttr(xmpp::QName("", "id"), stanza->Attr(xmpp::QName("", "id")));
    auto answer = Query(kTestNs);
    answer->SetBodyText("pong");
    // release() gives the answer up to reply, which owns it from here on.
    reply->AddElement(answer.release());
    strategy_->SendStanza(std::move(reply));
    return true;
  }

 private:
  // Not owned; it must outlive this object.
  SignalStrategy* strategy_;
};

TEST_F(XmppIqTest, RequestsGetRepliesErrorsAndTimeOuts) {
  ASSERT_TRUE(alice_->ConnectAndWait()) << server_->ReadLog();
  ASSERT_TRUE(bob_->ConnectAndWait()) << server_->ReadLog();
  Answerer answerer(bob_->strategy());
  // The listener is a local, so it has to be removed before the test returns. AskBob() uses no
  // fatal assertions, so the removal at the end is reached.
  bob_->strategy()->AddListener(&answerer);

  Outcome result = AskBob(Query(kTestNs), 0);
  EXPECT_NE(std::string::npos, result.reply.find("type=\"result\"")) << result.reply;
  EXPECT_NE(std::string::npos, result.reply.find("pong")) << result.reply;

  // Nobody on bob's side handles this namespace: his client answers with an error.
  Outcome error = AskBob(Query("zevodederi:unknown"), 0);
  EXPECT_NE(std::string::npos, error.reply.find("type=\"error\"")) << error.reply;
  EXPECT_NE(std::string::npos, error.reply.find("service-unavailable")) << error.reply;

  auto ignored = Query(kTestNs);
  ignored->SetAttr(xmpp::QName("", "mode"), "ignore");
  // The query reaches Answerer, which swallows it; after 300 ms the callback runs with a null
  // reply. So called is true while reply is empty, and both are checked.
  Outcome timeout = AskBob(std::move(ignored), 300);
  EXPECT_TRUE(timeout.called);
  EXPECT_EQ("", timeout.reply);

  bob_->strategy()->RemoveListener(&answerer);
}

TEST_F(XmppIqTest, RelayInformationComesFromTheServerConfiguration) {
  ASSERT_TRUE(alice_->ConnectAndWait()) << server_->ReadLog();
  // Goes to alice's own server, so bob needn't be connected.
  JingleInfoRequest request(alice_->strategy());
  bool answered = false;
  std::string token;
  std::vector<std::string> relays;
  std::vector<StunServerAddress> stun;
  request.Send([&](const std::string& t, const std::vector<std::string>& r,
                   const std::vector<StunServerAddress>& s) {
    answered = true;
    // The arguments are references, so they are copied out for the checks made after the loop has
    // stopped.
    token = t;
    relays = r;
    stun = s;
    base::MessageLoop::current()->Quit();
  });
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  EXPECT_EQ("relay-token-1", token);
  EXPECT_EQ(std::vector<std::string>{"relay.example.net"}, relays);
  ASSERT_EQ(2u, stun.size());
  EXPECT_EQ("127.0.0.1", stun[0].host);
  EXPECT_EQ(3478, stun[0].port);
  EXPECT_EQ("stun.example.net", stun[1].host);
  EXPECT_EQ(19302, stun[1].port);
}

TEST_F(XmppIqTest, VerboseLogOfAnExchangeHoldsNoSecret) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  // Raised before either client connects, so that signing in, when the token is used, is logged in
  // full.
  logging::SetVlogLevel(5);
  ASSERT_TRUE(alice_->ConnectAndWait()) << server_->ReadLog();
  ASSERT_TRUE(bob_->ConnectAndWait()) << server_->ReadLog();
  Answerer answerer(bob_->strategy());
  bob_->strategy()->AddListener(&answerer);
  EXPECT_FALSE(AskBob(Query(kTestNs), 0).reply.empty());
  bob_->strategy()->RemoveListener(&answerer);
  // Done while logging is still verbose, so the text covers the disconnect as well.
  alice_->strategy()->Disconnect();
  // The level isn't tied to the capture object, so it is put back by hand for the tests that
  // follow.
  logging::SetVlogLevel(0);

  const std::string text = log.Text();
  // Verbose logging did run (so the check below means something).
  EXPECT_NE(std::string::npos, text.find("XmppSocketAdapter::Connect(")) << text;
  EXPECT_EQ(std::string::npos, text.find(alice_token_)) << "token in the log";
  // Nor the SASL payload, in either form, nor the token's signature part alone.
  const std::string payload = std::string(1, '\0') + "alice@localhost" + '\0' + alice_token_;
  // SASL PLAIN sends NUL, user, NUL, token as Base64, a form in which a search for the token
  // itself would find nothing. The first NUL is built with std::string(1, '\0') because a literal
  // starting with it would read as empty.
  EXPECT_EQ(std::string::npos, text.find(xmpp::Base64Encode(payload)));
  // Takes what follows the last dot, so "a.b.c" gives "c", which catches a token logged with its
  // front cut off. Without a dot, rfind() gives npos, npos + 1 wraps to 0 and the whole token is
  // searched for.
  EXPECT_EQ(std::string::npos, text.find(alice_token_.substr(alice_token_.rfind('.') + 1)));
}

}  // namespace
}  // namespace duvazedi
