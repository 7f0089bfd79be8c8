#include "duvazedi/jingle_glue/jingle_info_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/test_name.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

// The log handler is a plain function with no object to write to, so the fixture points this at
// its own list for the length of a test.
std::vector<std::string>* g_log_lines = nullptr;

bool CaptureLogLine(logging::LogSeverity, const char*, int, size_t start, const std::string& line) {
  // Drops everything before the message itself, so the test can look for a warning at position 0.
  if (g_log_lines) g_log_lines->push_back(line.substr(start));
  return true;
}

// One server answer and what must come of it. When "called" is false, the token and lists stay
// empty because the callback that fills them does not run.
struct AnswerCase {
  const char* name;
  const char* type;
  std::string answer;  // body of the iq result
  bool called;
  std::string token;
  std::vector<std::string> relays;
  std::vector<std::string> stun;  // "host:port"
  // Counts just the two warnings of JingleInfoRequest; other log lines are ignored.
  int warnings;
  // The owner hears that the server does not offer the query.
  bool unanswered = false;
};

class JingleInfoRequestTest : public testing::TestWithParam<AnswerCase> {
 protected:
  void SetUp() override {
    g_log_lines = &log_;
    logging::SetLogMessageHandler(&CaptureLogLine);
  }
  void TearDown() override {
    // Unhooked before log_ is destroyed, so later log lines do not reach a dead vector.
    logging::SetLogMessageHandler(nullptr);
    g_log_lines = nullptr;
  }

  base::MessageLoop loop_;
  std::vector<std::string> log_;
};

TEST_P(JingleInfoRequestTest, ParsesTheAnswer) {
  const AnswerCase& c = GetParam();
  FakeSignalStrategy signal("host@example.com/zevodederi");
  {
    JingleInfoRequest request(&signal);
    bool called = false;
    bool unanswered = false;
    // Set before Send, so it is in place whenever the answer comes.
    request.set_unanswered_callback([&] { unanswered = true; });
    std::string token;
    std::vector<std::string> relays, stun;
    // Copies what it is given, since the arguments are references to locals of OnResponse.
    request.Send([&](const std::string& t, const std::vector<std::string>& r,
                     const std::vector<StunServerAddress>& s) {
      called = true;
      token = t;
      relays = r;
      for (const auto& a : s) stun.push_back(a.host + ":" + std::to_string(a.port));
    });
    ASSERT_EQ(1u, signal.sent().size());
    const xmpp::XmlElement& query = *signal.sent()[0];
    EXPECT_EQ("get", query.Attr(xmpp::kQnType));
    // The missing "to" is what sends the query to the account's own server.
    EXPECT_FALSE(query.HasAttr(xmpp::kQnTo));
    std::string text;
    query.WriteTo(&text, xmpp::kNsClient);
    EXPECT_EQ("<iq type=\"get\" id=\"1\"><query xmlns=\"zadezi:jingleinfo\"/></iq>", text);

    // The reply has no "from", which is accepted because the query had no addressee. It is
    // consumed in every case, errors included: consuming depends on the match, not on the content.
    EXPECT_TRUE(
        signal.Deliver("<iq type='" + std::string(c.type) + "' id='1'>" + c.answer + "</iq>"));
    EXPECT_EQ(c.called, called);
    EXPECT_EQ(c.unanswered, unanswered);
    EXPECT_EQ(c.token, token);
    EXPECT_EQ(c.relays, relays);
    EXPECT_EQ(c.stun, stun);
  }
  int warnings = 0;
  for (const auto& line : log_) {
    if (line.find("Unable to parse port in stanza") == 0 ||
        line.find("No Jingle info found in Jingle Info query response.") == 0) {
      ++warnings;
    }
    // The relay token grants relay use; it never reaches the log.
    if (!c.token.empty()) {
      // The "full" case logs a port warning for a stanza that carries the token, so this checks a
      // line that could show it.
      EXPECT_EQ(std::string::npos, line.find(c.token)) << line;
    }
  }
  EXPECT_EQ(c.warnings, warnings);
}

const char kNs[] = " xmlns='zadezi:jingleinfo'";

INSTANTIATE_TEST_SUITE_P(
    Cases, JingleInfoRequestTest,
    testing::Values(
        AnswerCase{"full",
                   "result",
                   std::string("<query") + kNs +
                       "><stun><server host='stun1' udp='3478'/><server host='stun2' udp='x1'/>"
                       "<server host='stun3' udp='19302' tcp='443'/><server udp='1'/></stun>"
                       "<relay><token>secret-relay-token</token><server host='relay1' udp='1'/>"
                       "<server udp='2'/><server host='relay2'/></relay></query>",
                   true,
                   "secret-relay-token",
                   {"relay1", "relay2"},
                   {"stun1:3478", "stun3:19302"},
                   1},
        AnswerCase{
            "empty_query", "result", std::string("<query") + kNs + "/>", true, "", {}, {}, 0},
        AnswerCase{"relay_without_token",
                   "result",
                   std::string("<query") + kNs + "><relay><server host='r'/></relay></query>",
                   true,
                   "",
                   {"r"},
                   {},
                   0},
        // A port past 65535 would reach the transport cut to 16 bits: another server.
        AnswerCase{"port_with_trailing_junk_or_overflow_or_out_of_range",
                   "result",
                   std::string("<query") + kNs +
                       "><stun><server host='a' udp='12x'/><server host='b' udp='99999999999'/>"
                       "<server host='c' udp='70000'/><server host='d' udp='0'/>"
                       "<server host='e' udp='65535'/></stun></query>",
                   true,
                   "",
                   {},
                   {"e:65535"},
                   4},
        AnswerCase{"query_in_wrong_namespace",
                   "result",
                   "<query xmlns='urn:other'/>",
                   false,
                   "",
                   {},
                   {},
                   1,
                   true},
        AnswerCase{"error_reply", "error", "<error type='cancel'/>", false, "", {}, {}, 1, true},
        AnswerCase{"error_reply_carrying_the_query_back",
                   "error",
                   std::string("<query") + kNs +
                       "/><error type='cancel'><service-unavailable "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
                   false,
                   "",
                   {},
                   {},
                   1,
                   true}),
    base::NameMember());

TEST(JingleInfoRequestSendTest, NotSentMeansNoCallbackAndCancelOnDestroy) {
  base::MessageLoop loop;
  FakeSignalStrategy signal("host@example.com/zevodederi");
  bool called = false;
  auto on_info = [&called](const std::string&, const std::vector<std::string>&,
                           const std::vector<StunServerAddress>&) { called = true; };
  {
    // Send has no result to report this: the callback simply does not run.
    signal.set_send_fails(true);
    JingleInfoRequest request(&signal);
    request.Send(on_info);
  }
  signal.set_send_fails(false);
  {
    JingleInfoRequest request(&signal);
    request.Send(on_info);
  }
  // The second request was destroyed before its answer: nobody takes it.
  EXPECT_FALSE(signal.Deliver("<iq type='result' id='1'><query xmlns='zadezi:jingleinfo'/></iq>"));
  EXPECT_FALSE(called);
  // Both requests own an IqSender, and both senders must have unregistered.
  EXPECT_EQ(0u, signal.listener_count());
}

}  // namespace
}  // namespace duvazedi

namespace duvazedi {
namespace {

// The owner typically drops the request as soon as it has the answer.
TEST(JingleInfoRequestSendTest, OwnerMayDestroyTheRequestInItsCallback) {
  base::MessageLoop loop;
  FakeSignalStrategy signal("host@example.com/zevodederi");
  auto request = std::make_unique<JingleInfoRequest>(&signal);
  std::string token;
  request->Send([&](const std::string& t, const std::vector<std::string>&,
                    const std::vector<StunServerAddress>&) {
    // Copied before the reset, which destroys the request and its IqSender while OnResponse is
    // still on the stack.
    token = t;
    request.reset();
  });
  EXPECT_TRUE(signal.Deliver(
      "<iq type='result' id='1'><query xmlns='zadezi:jingleinfo'><relay><token>k</token>"
      "</relay></query></iq>"));
  EXPECT_EQ("k", token);
  EXPECT_EQ(nullptr, request);
  // The sender unregistered while the strategy was still delivering the stanza to it.
  EXPECT_EQ(0u, signal.listener_count());
}

}  // namespace
}  // namespace duvazedi
