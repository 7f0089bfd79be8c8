#include "duvazedi/jingle_glue/iq_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_name.h"
#include "base/time.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

const char kBot[] = "bot@example.com/bot";

std::unique_ptr<xmpp::XmlElement> Body() {
  return std::make_unique<xmpp::XmlElement>(xmpp::QName("urn:test", "q"), true);
}

class IqSenderTest : public testing::Test {
 protected:
  IqSenderTest() : signal_("host@example.com/zevodederi") {
    sender_ = std::make_unique<IqSender>(&signal_);
  }
  ~IqSenderTest() override {
    // Requests go before the sender, since ~IqRequest calls back into it.
    requests_.clear();
    sender_.reset();
  }

  // Sends a request to |to|, keeping it; replies are recorded as "<request index>:<id>"
  // ("<index>:timeout" for a time-out).
  IqRequest* Send(const std::string& to) {
    // Taken before the push, so it equals the position the request will have in requests_. A
    // failed send stores a null there, which keeps later indexes in step.
    size_t index = requests_.size();
    auto request = sender_->SendIq(
        "get", to, Body(), [this, index](IqRequest*, const xmpp::XmlElement* reply) {
          replies_.push_back(std::to_string(index) + ":" +
                             (reply ? reply->Attr(xmpp::kQnId) : std::string("timeout")));
        });
    IqRequest* raw = request.get();
    requests_.push_back(std::move(request));
    return raw;
  }

  std::string SentId(size_t index) { return signal_.sent()[index]->Attr(xmpp::kQnId); }

  // SetTimeout posts to the current thread's message loop, so one has to exist while the tests
  // run.
  base::MessageLoop loop_;
  FakeSignalStrategy signal_;
  std::unique_ptr<IqSender> sender_;
  std::vector<std::unique_ptr<IqRequest>> requests_;
  std::vector<std::string> replies_;
  // For a test whose callback destroys its own request; Send keeps its requests in requests_
  // instead.
  std::unique_ptr<IqRequest> owned_;
};

TEST_F(IqSenderTest, BuildsTheStanzaAndDeliversTheMatchingReply) {
  ASSERT_TRUE(Send(kBot));
  ASSERT_EQ(1u, signal_.sent().size());
  // "id" comes last because SendIq adds it to the finished stanza. Writing with the client
  // namespace as context keeps an xmlns off the iq itself.
  EXPECT_EQ("<iq type=\"get\" to=\"bot@example.com/bot\" id=\"1\"><q xmlns=\"urn:test\"/></iq>",
            [&] {
              std::string out;
              signal_.sent()[0]->WriteTo(&out, xmpp::kNsClient);
              return out;
            }());
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  EXPECT_EQ((std::vector<std::string>{"0:1"}), replies_);
  // Answered once: the same reply again is not ours.
  EXPECT_FALSE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  EXPECT_EQ(1u, replies_.size());
}

// MakeIqStanza is static, so this needs no request. The id has to be absent here because SendIq
// assigns it.
TEST_F(IqSenderTest, NoAddresseeMeansNoToAttribute) {
  auto stanza = IqSender::MakeIqStanza("set", "", Body());
  EXPECT_FALSE(stanza->HasAttr(xmpp::kQnTo));
  EXPECT_EQ("set", stanza->Attr(xmpp::kQnType));
  EXPECT_FALSE(stanza->HasAttr(xmpp::kQnId));
}

TEST_F(IqSenderTest, ChangedIdFallsBackToTheSmallestIdSentToThatPeer) {
  Send("other@example.com");  // id 1
  Send(kBot);                 // id 2
  Send(kBot);                 // id 3
  // No request has id "zz", so the map is scanned in order: id 1 went to another peer, id 2
  // matches and is erased. The next unknown id, "yy", therefore reaches id 3. An "error" reply is
  // delivered just like a "result".
  EXPECT_TRUE(signal_.Deliver("<iq type='error' id='zz' from='bot@example.com/bot'/>"));
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='yy' from='bot@example.com/bot'/>"));
  EXPECT_EQ((std::vector<std::string>{"1:zz", "2:yy"}), replies_);
}

// A stanza that must not be consumed while request 1 to the bot and request 2 without an addressee
// are waiting.
struct NotConsumedCase {
  const char* name;
  const char* stanza;
};

class IqSenderNotConsumedTest : public IqSenderTest,
                                public testing::WithParamInterface<NotConsumedCase> {};

TEST_P(IqSenderNotConsumedTest, LeavesStanzaToOtherListeners) {
  // Ids 1 and 2: one request to a peer and one to the account, because the two follow different
  // sender rules.
  Send(kBot);
  Send("");
  EXPECT_FALSE(signal_.Deliver(GetParam().stanza));
  EXPECT_TRUE(replies_.empty());
  // The requests still wait for their real replies.
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  // Without "from" this is the server's answer, which only the request without an addressee
  // accepts.
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='2'/>"));
  EXPECT_EQ((std::vector<std::string>{"0:1", "1:2"}), replies_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IqSenderNotConsumedTest,
    testing::Values(
        NotConsumedCase{"message", "<message id='1' from='bot@example.com/bot'/>"},
        NotConsumedCase{"no_type", "<iq id='1' from='bot@example.com/bot'/>"},
        NotConsumedCase{"request_type_set", "<iq type='set' id='1' from='bot@example.com/bot'/>"},
        NotConsumedCase{"request_type_get", "<iq type='get' id='1' from='bot@example.com/bot'/>"},
        NotConsumedCase{"no_id", "<iq type='result' from='bot@example.com/bot'/>"},
        NotConsumedCase{"wrong_sender", "<iq type='result' id='1' from='evil@example.com/x'/>"},
        NotConsumedCase{"bare_jid_of_addressee",
                        "<iq type='result' id='1' from='bot@example.com'/>"},
        NotConsumedCase{"other_domain_on_server_request",
                        "<iq type='result' id='2' from='example.net'/>"},
        NotConsumedCase{"other_account_on_server_request",
                        "<iq type='result' id='2' from='bot@example.com'/>"},
        NotConsumedCase{"own_full_jid_on_server_request",
                        "<iq type='result' id='2' from='host@example.com/other'/>"},
        NotConsumedCase{"own_bare_jid_on_a_peer_request",
                        "<iq type='result' id='1' from='host@example.com'/>"},
        NotConsumedCase{"unknown_id_unknown_peer", "<iq type='result' id='9' from='x@y.z'/>"}),
    base::NameMember());

// The server answers a request without "to" on the account's behalf: without "from", or
// from the account's bare JID (ejabberd), or from its own domain; letter case aside.
TEST_F(IqSenderTest, ServerAnswersARequestWithoutAddresseeForTheAccount) {
  for (const char* from : {"", "host@example.com", "example.com", "HOST@Example.COM"}) {
    SCOPED_TRACE(from);
    replies_.clear();
    // Makes the index start at 0 again in each round. The fake's ids keep counting, so the id is
    // read from the stanza just sent.
    requests_.clear();
    Send("");
    const std::string id = signal_.sent().back()->Attr(xmpp::kQnId);
    // The empty entry stands for a reply with no "from" attribute at all, not one with an empty
    // value.
    const std::string from_attr = *from ? std::string(" from='") + from + "'" : "";
    EXPECT_TRUE(signal_.Deliver("<iq type='result' id='" + id + "'" + from_attr + "/>"));
    EXPECT_EQ((std::vector<std::string>{"0:" + id}), replies_);
  }
  // A changed id still finds the request by its addressee.
  replies_.clear();
  requests_.clear();
  Send("");
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='other' from='host@example.com'/>"));
  EXPECT_EQ((std::vector<std::string>{"0:other"}), replies_);
}

TEST_F(IqSenderTest, TimeoutRunsCallbackOnceAndSwallowsTheLateReply) {
  IqRequest* request = Send(kBot);
  request->SetTimeout(base::TimeDelta::FromMilliseconds(1));
  // Quits well after the 1 ms time-out, so the loop has run the callback by then.
  loop_.PostDelayedTask("duvazedi::IqSenderTest::Quit", loop_.QuitClosure(),
                        base::TimeDelta::FromMilliseconds(20));
  loop_.Run();
  EXPECT_EQ((std::vector<std::string>{"0:timeout"}), replies_);
  // Consumed although the callback has run: a time-out leaves the request in the map, and the late
  // reply removes it.
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  EXPECT_EQ(1u, replies_.size());
}

TEST_F(IqSenderTest, DestroyedRequestIsCancelled) {
  Send(kBot);
  IqRequest* second = Send(kBot);
  // Its task is already queued when the request is destroyed, so this covers the weak pointer as
  // well as the removal from the map.
  second->SetTimeout(base::TimeDelta::FromMilliseconds(0));
  requests_.clear();
  loop_.RunUntilIdle();  // the time-out of a destroyed request does nothing
  // Both requests went to this peer, so had either stayed in the map the reply would have been
  // consumed, by id or by sender.
  EXPECT_FALSE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  EXPECT_TRUE(replies_.empty());
}

TEST_F(IqSenderTest, CallbackMayDestroyItsRequest) {
  auto request =
      sender_->SendIq("get", kBot, Body(), [this](IqRequest* r, const xmpp::XmlElement*) {
        replies_.push_back("done");
        // Destroys the request while its DeliverResponse is still on the stack. The lambda
        // survives because a local copy of the callback is running.
        owned_.reset();
      });
  // Early enough, since the reply only arrives with the Deliver call below.
  owned_ = std::move(request);
  EXPECT_TRUE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
  EXPECT_EQ((std::vector<std::string>{"done"}), replies_);
  EXPECT_EQ(nullptr, owned_);
}

TEST_F(IqSenderTest, SendFailureGivesNoRequest) {
  signal_.set_send_fails(true);
  bool called = false;
  auto request = sender_->SendIq("get", kBot, Body(),
                                 [&called](IqRequest*, const xmpp::XmlElement*) { called = true; });
  EXPECT_EQ(nullptr, request);
  signal_.set_send_fails(false);
  // The second way to fail: a disconnected strategy refuses the stanza too. The null result comes
  // from that and not from the null callback, as the next test shows.
  signal_.SetStateForTest(SignalStrategy::DISCONNECTED);
  EXPECT_EQ(nullptr, sender_->SendIq("get", kBot, Body(), IqSender::ReplyCallback()));
  EXPECT_FALSE(called);
}

TEST_F(IqSenderTest, RequestWithoutCallbackIgnoresItsReply) {
  auto request = sender_->SendIq("set", kBot, Body(), IqSender::ReplyCallback());
  ASSERT_TRUE(request);
  // The request is alive, but without a callback it was not entered in the map, so the reply is
  // left to other listeners.
  EXPECT_FALSE(signal_.Deliver("<iq type='result' id='1' from='bot@example.com/bot'/>"));
}

TEST_F(IqSenderTest, RegistersAndUnregistersAsListener) {
  EXPECT_EQ(1u, signal_.listener_count());
  sender_.reset();
  EXPECT_EQ(0u, signal_.listener_count());
}

}  // namespace
}  // namespace duvazedi

namespace duvazedi {
namespace {

// Any account on the server can send the host messages: the warnings about them must
// cost it neither a line per stanza nor a copy of a huge one.
TEST_F(IqSenderTest, WarningsAboutStanzasThatAreNotRepliesAreBounded) {
  logging::ScopedLogCapture log;
  // 102400 bytes of text and 80 of markup make the 102480 bytes that the warning reports.
  const std::string message = "<message xmlns='jabber:client' from='evil@example.com/x'><body>" +
                              std::string(100 * 1024, 'x') + "</body></message>";
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(signal_.Deliver(message));
  // These have a type but no id. They count on a separate throttle, so the 300 messages before
  // them do not use up their first lines.
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(signal_.Deliver("<iq xmlns='jabber:client' type='result'/>"));
  std::vector<std::string> lines = log.Messages(logging::LOG_WARNING);
  // The first five of each kind; then the 10th, 100th ... with the count.
  EXPECT_EQ(7u + 6u, lines.size());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].find("Received unexpected non-IQ packet <message"));
  // The bound is far below the size of one message, so it fails if a stanza is logged whole.
  for (const std::string& line : lines) EXPECT_LT(line.size(), 1200u) << line.substr(0, 100);
  EXPECT_EQ(1, log.Count("(102480 bytes) (100 times so far)"));
  EXPECT_EQ(
      1,
      log.Count(
          "IQ packet missing id <iq xmlns=\"jabber:client\" type=\"result\"/> (10 times so far)"));
}

}  // namespace
}  // namespace duvazedi

namespace duvazedi {
namespace {

// A relay token grants use of the relays: the warnings that show a stanza blank it,
// wherever in the stanza it is.
TEST_F(IqSenderTest, WarningsNeverShowRelayTokens) {
  logging::ScopedLogCapture log;
  // Here the token inherits its namespace from the query, and the stanza takes the missing-id
  // warning. The next one declares the namespace on the token itself, under an unrelated parent,
  // and takes the non-IQ warning.
  EXPECT_FALSE(signal_.Deliver(
      "<iq xmlns='jabber:client' type='result'><query xmlns='zadezi:jingleinfo'><relay>"
      "<token>relay-secret-1</token></relay></query></iq>"));
  EXPECT_FALSE(signal_.Deliver(
      "<message xmlns='jabber:client'><x xmlns='urn:x'><token xmlns='zadezi:jingleinfo'>"
      "relay-secret-2</token></x></message>"));
  // Both warnings must appear; otherwise the check for the secret would pass on an empty log.
  EXPECT_EQ(2u, log.Messages(logging::LOG_WARNING).size());
  EXPECT_EQ(2, log.Count("(redacted)"));
  EXPECT_FALSE(log.Contains("relay-secret"));
}

}  // namespace
}  // namespace duvazedi
