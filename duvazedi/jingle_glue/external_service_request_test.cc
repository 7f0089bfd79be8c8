#include "duvazedi/jingle_glue/external_service_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

class ExternalServiceRequestTest : public testing::Test {
 protected:
  ExternalServiceRequestTest() : signal_("host@example.com/zevodederi") {}

  void Send(base::TimeDelta timeout = base::TimeDelta::FromSeconds(10)) {
    request_ = std::make_unique<ExternalServiceRequest>(&signal_);
    request_->Send(timeout, [this](bool ok, const std::vector<ExternalService>& services) {
      ++calls_;
      ok_ = ok;
      services_ = services;
    });
  }

  // Answers the last query with |body| inside an iq of |type| from the server.
  bool Answer(const std::string& type, const std::string& body) {
    const std::string id = signal_.sent().back()->Attr(xmpp::kQnId);
    return signal_.Deliver("<iq xmlns='jabber:client' type='" + type + "' id='" + id +
                           "' from='example.com'>" + body + "</iq>");
  }

  // Name look-ups answer on the thread's GLib context.
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  FakeSignalStrategy signal_;
  std::unique_ptr<ExternalServiceRequest> request_;
  int calls_ = 0;
  bool ok_ = false;
  std::vector<ExternalService> services_;
};

TEST_F(ExternalServiceRequestTest, AsksTheServerAndReadsTheServices) {
  logging::ScopedLogCapture log;
  Send();
  ASSERT_EQ(1u, signal_.sent().size());
  std::string query;
  signal_.sent()[0]->WriteTo(&query, xmpp::kNsClient);
  EXPECT_EQ(
      "<iq type=\"get\" to=\"example.com\" id=\"1\"><services xmlns=\"urn:xmpp:extdisco:2\"/>"
      "</iq>",
      query);
  ASSERT_TRUE(
      Answer("result",
             "<services xmlns='urn:xmpp:extdisco:2'>"
             "<service type='stun' host='192.0.2.1' port='3478' transport='udp'/>"
             "<service type='turn' host='192.0.2.1' port='3478' transport='tcp'"
             " username='a' password='b'/>"
             "<service type='turn' host='192.0.2.2' port='70000' transport='udp'/>"
             "<service type='turn' host='192.0.2.3' port='3479' transport='udp'"
             " username='1700000000:host' password='c2VjcmV0' expires='2030-01-01T00:00:00Z'"
             " restricted='1'/>"
             "<service host='192.0.2.4' port='1'/>"
             "</services>"));
  EXPECT_EQ(1, calls_);
  EXPECT_TRUE(ok_);
  ASSERT_EQ(3u, services_.size());  // the bad port and the missing type are skipped
  const ExternalService* turn = ExternalServiceRequest::FindUdp(services_, "turn");
  ASSERT_TRUE(turn);
  EXPECT_EQ("192.0.2.3", turn->host);
  EXPECT_EQ(3479, turn->port);
  EXPECT_EQ("1700000000:host", turn->username);
  EXPECT_EQ("c2VjcmV0", turn->password);
  EXPECT_EQ(base::Time::FromTimeT(1893456000), turn->expires);  // 2030-01-01T00:00:00Z
  const ExternalService* stun = ExternalServiceRequest::FindUdp(services_, "stun");
  ASSERT_TRUE(stun);
  EXPECT_EQ("192.0.2.1", stun->host);
  EXPECT_EQ(nullptr, ExternalServiceRequest::FindUdp(services_, "turns"));
  // The temporary credentials stay out of the log.
  EXPECT_EQ(0, log.Count("c2VjcmV0"));
}

TEST_F(ExternalServiceRequestTest, ErrorsAndSilenceAnswerNotOk) {
  Send();
  ASSERT_TRUE(Answer("error",
                     "<error type='cancel'><service-unavailable "
                     "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"));
  EXPECT_EQ(1, calls_);
  EXPECT_FALSE(ok_);

  calls_ = 0;
  Send();
  ASSERT_TRUE(Answer("result", "<other xmlns='urn:test'/>"));
  EXPECT_EQ(1, calls_);
  EXPECT_FALSE(ok_);

  calls_ = 0;
  Send(base::TimeDelta::FromMilliseconds(1));
  loop_.PostDelayedTask("duvazedi::ExternalServiceRequestTest::Quit", loop_.QuitClosure(),
                        base::TimeDelta::FromMilliseconds(30));
  loop_.Run();
  EXPECT_EQ(1, calls_);
  EXPECT_FALSE(ok_);

  // Disconnected: answered from a task, never from inside Send.
  calls_ = 0;
  signal_.set_send_fails(true);
  Send();
  EXPECT_EQ(0, calls_);
  loop_.RunUntilIdle();
  EXPECT_EQ(1, calls_);
  EXPECT_FALSE(ok_);
}

TEST_F(ExternalServiceRequestTest, OnlyTheServerMayAnswer) {
  Send();
  const std::string id = signal_.sent().back()->Attr(xmpp::kQnId);
  EXPECT_FALSE(signal_.Deliver("<iq xmlns='jabber:client' type='result' id='" + id +
                               "' from='evil@example.com/x'><services "
                               "xmlns='urn:xmpp:extdisco:2'/></iq>"));
  EXPECT_EQ(0, calls_);
  request_.reset();  // cancelled: a late answer is not ours
  EXPECT_FALSE(Answer("result", "<services xmlns='urn:xmpp:extdisco:2'/>"));
  EXPECT_EQ(0, calls_);
}

// The agents take addresses only: a named service is looked up before the answer is
// handed on, in document order, and one whose name does not resolve is left out.
TEST_F(ExternalServiceRequestTest, NamedServicesAreLookedUpAndUnknownNamesLeftOut) {
  logging::ScopedLogCapture log;
  Send();
  ASSERT_TRUE(Answer("result",
                     "<services xmlns='urn:xmpp:extdisco:2'>"
                     "<service type='turn' host='localhost' port='3478' transport='udp'"
                     " username='1700000000:host' password='c2VjcmV0'/>"
                     "<service type='stun' host='no-such-host.invalid' port='3478'/>"
                     "<service type='stun' host='192.0.2.9' port='1'/>"
                     "</services>"));
  EXPECT_EQ(0, calls_);  // not before the names are known
  ASSERT_TRUE(base::RunLoopUntil([this] { return calls_ > 0; }));
  EXPECT_EQ(1, calls_);
  EXPECT_TRUE(ok_);
  ASSERT_EQ(2u, services_.size());
  EXPECT_EQ("turn", services_[0].type);
  EXPECT_EQ("127.0.0.1", services_[0].host);
  EXPECT_EQ(3478, services_[0].port);
  EXPECT_EQ("1700000000:host", services_[0].username);
  EXPECT_EQ("c2VjcmV0", services_[0].password);
  EXPECT_EQ("192.0.2.9", services_[1].host);
  EXPECT_EQ(1, log.Count("Leaving out the external service on no-such-host.invalid")) << log.Text();
}

TEST_F(ExternalServiceRequestTest, DestroyedWhileANameIsLookedUpItNeverAnswers) {
  Send();
  ASSERT_TRUE(Answer("result",
                     "<services xmlns='urn:xmpp:extdisco:2'>"
                     "<service type='turn' host='localhost' port='3478'/></services>"));
  request_.reset();
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(0, calls_);
}

}  // namespace
}  // namespace duvazedi
