#include "duvazedi/host/directory/directory_lookup_request.h"

#include <gtest/gtest.h>

#include <string>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

constexpr char kBot[] = "directory.example.com";

class DirectoryLookupRequestTest : public ::testing::Test {
 protected:
  // Sends from lookup_, checks the query as the bot would parse it, then delivers an answer
  // carrying the query's own id, so that it is matched to the pending request. It expects exactly
  // one sent stanza, so a test can use it only once on the fixture.
  void SendAndAnswer(const std::string& answer_inside_iq, const std::string& type) {
    lookup_.Send("1234567", [this](DirectoryLookupRequest::Result result, const std::string& jid) {
      ++calls_;
      result_ = result;
      jid_ = jid;
    });
    ASSERT_EQ(1u, strategy_.sent().size());
    const xmpp::XmlElement& iq = *strategy_.sent()[0];
    EXPECT_EQ("get", iq.Attr(xmpp::kQnType));
    EXPECT_EQ(kBot, iq.Attr(xmpp::kQnTo));
    std::string id;
    ASSERT_TRUE(ParseLookupSupportHost(iq, &id));
    EXPECT_EQ("1234567", id);
    strategy_.Deliver("<iq type='" + type + "' id='" + iq.Attr(xmpp::kQnId) + "' from='" + kBot +
                      "'>" + answer_inside_iq + "</iq>");
  }

  // Declaration order matters: lookup_ holds a pointer to strategy_, so it is declared after it
  // and destroyed before it.
  base::MessageLoop loop_;
  FakeSignalStrategy strategy_{"helper@example.com/client"};
  DirectoryLookupRequest lookup_{&strategy_, kBot};
  int calls_ = 0;
  DirectoryLookupRequest::Result result_ = DirectoryLookupRequest::kFailed;
  std::string jid_;
};

TEST_F(DirectoryLookupRequestTest, FoundGivesTheHostJid) {
  SendAndAnswer(MakeLookupSupportHostResult("alice@example.com/zevodederi")->Str(), "result");
  EXPECT_EQ(1, calls_);
  EXPECT_EQ(DirectoryLookupRequest::kFound, result_);
  EXPECT_EQ("alice@example.com/zevodederi", jid_);
}

TEST_F(DirectoryLookupRequestTest, ErrorConditionsMapToResults) {
  const struct {
    const char* condition;
    DirectoryLookupRequest::Result result;
  } cases[] = {{"item-not-found", DirectoryLookupRequest::kNotFound},
               {"resource-constraint", DirectoryLookupRequest::kRateLimited},
               {"recipient-unavailable", DirectoryLookupRequest::kHostAway},
               {"bad-request", DirectoryLookupRequest::kFailed}};
  for (const auto& c : cases) {
    FakeSignalStrategy strategy("helper@example.com/client");
    DirectoryLookupRequest lookup(&strategy, kBot);
    DirectoryLookupRequest::Result result = DirectoryLookupRequest::kFound;
    lookup.Send("7654321",
                [&result](DirectoryLookupRequest::Result r, const std::string&) { result = r; });
    strategy.Deliver("<iq type='error' id='" + strategy.sent()[0]->Attr(xmpp::kQnId) + "' from='" +
                     kBot + "'><error type='cancel'><" + c.condition +
                     " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(c.result, result) << c.condition;
  }
}

TEST_F(DirectoryLookupRequestTest, ResultWithoutJidFails) {
  // The result element is present but has no host-jid child, so the parser reads an empty JID and
  // returns false, which the request reports as kFailed.
  SendAndAnswer("<lookup-support-host-result xmlns='zadezi:remoting'/>", "result");
  EXPECT_EQ(DirectoryLookupRequest::kFailed, result_);
  EXPECT_EQ("", jid_);
}

TEST_F(DirectoryLookupRequestTest, UnsendableQueryFailsAtOnceAndSilentBotTimesOut) {
  strategy_.set_send_fails(true);
  lookup_.Send("1234567", [this](DirectoryLookupRequest::Result result, const std::string&) {
    ++calls_;
    result_ = result;
  });
  EXPECT_EQ(1, calls_);
  EXPECT_EQ(DirectoryLookupRequest::kFailed, result_);

  FakeSignalStrategy strategy("helper@example.com/client");
  DirectoryLookupRequest lookup(&strategy, kBot);
  bool timed_out = false;
  lookup.Send(
      "1234567",
      [&timed_out](DirectoryLookupRequest::Result r, const std::string&) {
        timed_out = r == DirectoryLookupRequest::kTimedOut;
      },
      base::TimeDelta::FromMilliseconds(10));
  EXPECT_TRUE(
      base::RunLoopUntil([&timed_out] { return timed_out; }, base::TimeDelta::FromSeconds(5)));
}

}  // namespace
}  // namespace duvazedi
