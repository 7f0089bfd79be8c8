#include "tools/directory/directory_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing/scoped_log_capture.h"
#include "base/testing/scoped_temp_dir.h"
#include "base/testing/test_clock.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "tools/directory/directory_store.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

constexpr char kDomain[] = "directory.example.com";
constexpr char kHost[] = "alice@example.com/zevodederi4F2A";
constexpr int64_t kNow = 1700000000;

// An IQ as the component stream delivers it.
std::unique_ptr<xmpp::XmlElement> Iq(const std::string& type, const std::string& from,
                                     std::unique_ptr<xmpp::XmlElement> body) {
  auto iq = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsComponent, "iq"));
  iq->SetAttr(xmpp::kQnType, type);
  iq->SetAttr(xmpp::kQnTo, kDomain);
  iq->SetAttr(xmpp::kQnFrom, from);
  iq->SetAttr(xmpp::kQnId, "r1");
  iq->AddElement(std::move(body));
  return iq;
}

std::string ErrorCondition(const xmpp::XmlElement& reply) {
  const xmpp::XmlElement* error = reply.FirstNamed(xmpp::QName(xmpp::kNsComponent, "error"));
  if (!error || !error->FirstElement()) return "(none)";
  return error->Attr(xmpp::QName("", "type")) + "/" + error->FirstElement()->Name().LocalPart();
}

std::string ErrorText(const xmpp::XmlElement& reply) {
  const xmpp::XmlElement* error = reply.FirstNamed(xmpp::QName(xmpp::kNsComponent, "error"));
  return error ? error->TextNamed(xmpp::QName(xmpp::kNsStanzas, "text")) : std::string();
}

class DirectoryServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_key_ = new HostKeyPair();
    other_key_ = new HostKeyPair();
    ASSERT_TRUE(host_key_->Generate());
    ASSERT_TRUE(other_key_->Generate());
  }
  static void TearDownTestSuite() {
    delete host_key_;
    delete other_key_;
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    std::string error;
    store_ = DirectoryStore::Open(dir_.path() + "/directory.db", &error);
    ASSERT_TRUE(store_) << error;
    DirectoryService::Options options;
    options.lifetime = base::TimeDelta::FromSeconds(300);
    options.lookups_per_minute = 3;
    service_ = std::make_unique<DirectoryService>(store_.get(), kDomain, options, &clock_);
    clock_.SetNow(base::Time::FromTimeT(kNow));
  }
  void TearDown() override {
    service_.reset();
    store_.reset();
  }

  // A registration from |from|, signed by |signer| over |signed_jid| and the time text,
  // carrying |key|'s public key.
  std::unique_ptr<xmpp::XmlElement> Registration(const std::string& from, HostKeyPair* key,
                                                 HostKeyPair* signer, const std::string& signed_jid,
                                                 const std::string& time_text) {
    return Iq("set", from,
              MakeRegisterSupportHost(
                  key->GetPublicKey(), time_text,
                  signer->GetSignature(RegistrationSignedMessage(signed_jid, time_text))));
  }

  std::unique_ptr<xmpp::XmlElement> Register(const std::string& time_text) {
    return service_->HandleIq(*Registration(kHost, host_key_, host_key_, kHost, time_text));
  }

  std::unique_ptr<xmpp::XmlElement> Lookup(const std::string& id,
                                           const std::string& from = "helper@example.com/c") {
    return service_->HandleIq(*Iq("get", from, MakeLookupSupportHost(id)));
  }

  static std::string IdOf(const xmpp::XmlElement& reply) {
    const xmpp::XmlElement* result =
        reply.FirstNamed(DirectoryQName("register-support-host-result"));
    return result ? result->TextNamed(DirectoryQName("support-id")) : std::string();
  }

  static HostKeyPair* host_key_;
  static HostKeyPair* other_key_;
  base::ScopedTempDir dir_{"zv-directory-test."};
  base::TestClock clock_;
  std::unique_ptr<DirectoryStore> store_;
  std::unique_ptr<DirectoryService> service_;
};

HostKeyPair* DirectoryServiceTest::host_key_ = nullptr;
HostKeyPair* DirectoryServiceTest::other_key_ = nullptr;

TEST_F(DirectoryServiceTest, RegistrationGetsSevenDigitIdAndLifetimeAndLookUpFindsItUntilExpiry) {
  logging::ScopedLogCapture log;
  std::unique_ptr<xmpp::XmlElement> reply = Register(std::to_string(kNow));
  ASSERT_TRUE(reply);
  EXPECT_EQ("result", reply->Attr(xmpp::kQnType)) << reply->Str();
  EXPECT_EQ(kHost, reply->Attr(xmpp::kQnTo));
  EXPECT_EQ(kDomain, reply->Attr(xmpp::kQnFrom));
  EXPECT_EQ("r1", reply->Attr(xmpp::kQnId));
  const std::string id = IdOf(*reply);
  ASSERT_EQ(7u, id.size()) << reply->Str();
  EXPECT_NE('0', id[0]);
  EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789"));
  EXPECT_EQ("300", reply->FirstElement()->TextNamed(DirectoryQName("support-id-lifetime")));

  clock_.Advance(base::TimeDelta::FromSeconds(299));
  std::unique_ptr<xmpp::XmlElement> found = Lookup(id);
  std::string jid;
  ASSERT_TRUE(ParseLookupSupportHostResult(*found, &jid)) << found->Str();
  EXPECT_EQ(kHost, jid);

  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ("cancel/item-not-found", ErrorCondition(*Lookup(id)));
  EXPECT_EQ("cancel/item-not-found", ErrorCondition(*Lookup("1111111", "other@example.com/x")));

  // Neither the ID nor the key nor the signature is logged.
  const std::string text = log.Text();
  EXPECT_EQ(std::string::npos, text.find(id)) << text;
  EXPECT_EQ(std::string::npos, text.find(host_key_->GetPublicKey().substr(40, 40)));
}

TEST_F(DirectoryServiceTest, BadRegistrationsAreRefusedWithAClearError) {
  const std::string now_text = std::to_string(kNow);
  struct Case {
    const char* name;
    std::unique_ptr<xmpp::XmlElement> iq;
    const char* condition;
    const char* text_part;
  } cases[] = {
      {"forged signature", Registration(kHost, host_key_, other_key_, kHost, now_text),
       "auth/not-authorized", "signature does not verify"},
      {"signed for another JID",
       Registration(kHost, host_key_, host_key_, "alice@example.com/other", now_text),
       "auth/not-authorized", "signature does not verify"},
      {"key does not match the signer", Registration(kHost, other_key_, host_key_, kHost, now_text),
       "auth/not-authorized", "signature does not verify"},
      {"stale time", Registration(kHost, host_key_, host_key_, kHost, std::to_string(kNow - 301)),
       "modify/not-acceptable", "away from the directory's clock"},
      {"future time", Registration(kHost, host_key_, host_key_, kHost, std::to_string(kNow + 301)),
       "modify/not-acceptable", "away from the directory's clock"},
      {"time not a number", Registration(kHost, host_key_, host_key_, kHost, "17e8"),
       "modify/bad-request", "whole number"},
      {"bare sender", Registration("alice@example.com", host_key_, host_key_, kHost, now_text),
       "modify/bad-request", "full JID"},
      {"not a key",
       Iq("set", kHost,
          MakeRegisterSupportHost(xmpp::Base64Encode("not a key"), now_text,
                                  host_key_->GetSignature(kHost + (" " + now_text)))),
       "modify/bad-request", "RSA"},
      {"no signature",
       Iq("set", kHost, MakeRegisterSupportHost(host_key_->GetPublicKey(), now_text, "")),
       "modify/bad-request", "signature is missing"},
  };
  for (Case& c : cases) {
    std::unique_ptr<xmpp::XmlElement> reply = service_->HandleIq(*c.iq);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ("error", reply->Attr(xmpp::kQnType)) << c.name;
    EXPECT_EQ(c.condition, ErrorCondition(*reply)) << c.name << ": " << reply->Str();
    EXPECT_NE(std::string::npos, ErrorText(*reply).find(c.text_part))
        << c.name << ": " << reply->Str();
    EXPECT_EQ(kDomain, reply->Attr(xmpp::kQnFrom));
  }
  // The edges of the window are accepted.
  EXPECT_EQ("result", Register(std::to_string(kNow - 300))->Attr(xmpp::kQnType));
  EXPECT_EQ("result", Register(std::to_string(kNow + 300))->Attr(xmpp::kQnType));
}

TEST_F(DirectoryServiceTest, IdHeldByALiveRegistrationIsNotGivenAgain) {
  const std::string ids[] = {"1234567", "1234567", "7654321"};
  int next = 0;
  service_->set_id_generator([&] { return ids[next++ % 3]; });
  EXPECT_EQ("1234567", IdOf(*Register(std::to_string(kNow))));
  EXPECT_EQ("7654321", IdOf(*Register(std::to_string(kNow))));
  // Once expired, an ID may be given again.
  clock_.Advance(base::TimeDelta::FromSeconds(300));
  service_->set_id_generator([] { return std::string("1234567"); });
  EXPECT_EQ("1234567", IdOf(*Register(std::to_string(kNow + 300))));
  // With every candidate taken the host is told to try later.
  std::unique_ptr<xmpp::XmlElement> reply = Register(std::to_string(kNow + 300));
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*reply)) << reply->Str();
}

TEST_F(DirectoryServiceTest, LookUpsAreLimitedPerAccountForAMinute) {
  const std::string id = IdOf(*Register(std::to_string(kNow)));
  for (int i = 0; i < 3; ++i) {
    // Other resources of the same account share its allowance.
    EXPECT_EQ("result",
              Lookup(id, "helper@example.com/r" + std::to_string(i))->Attr(xmpp::kQnType));
  }
  std::unique_ptr<xmpp::XmlElement> limited = Lookup(id, "helper@example.com/r9");
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*limited)) << limited->Str();
  EXPECT_EQ("result", Lookup(id, "other@example.com/x")->Attr(xmpp::kQnType));
  clock_.Advance(base::TimeDelta::FromSeconds(59));
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*Lookup(id)));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ("result", Lookup(id)->Attr(xmpp::kQnType));
  // A look-up without an ID is a bad request.
  auto empty = std::make_unique<xmpp::XmlElement>(DirectoryQName("lookup-support-host"), true);
  EXPECT_EQ("modify/bad-request",
            ErrorCondition(*service_->HandleIq(*Iq("get", "x@example.com/y", std::move(empty)))));
}

TEST_F(DirectoryServiceTest, LogStanzaIsStoredWithSenderTimeAndEveryAttribute) {
  std::unique_ptr<xmpp::XmlElement> iq(xmpp::XmlElement::ForStr(
      "<iq xmlns='jabber:component:accept' type='set' id='l1' from='alice@example.com/z' "
      "to='directory.example.com'><log xmlns='zadezi:remoting'>"
      "<entry role='host' session-state='connected' connection-type='stun'/>"
      "<entry role='host' session-state='closed'/></log></iq>"));
  ASSERT_TRUE(iq);
  std::unique_ptr<xmpp::XmlElement> reply = service_->HandleIq(*iq);
  ASSERT_TRUE(reply);
  EXPECT_EQ("result", reply->Attr(xmpp::kQnType));
  EXPECT_FALSE(reply->FirstElement());
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store_->ReadLog(&rows));
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("alice@example.com/z", rows[0].sender);
  EXPECT_EQ(kNow, rows[0].received_at);
  EXPECT_EQ(rows[0].stanza, rows[4].stanza);
  EXPECT_EQ("connection-type=stun", rows[0].name + "=" + rows[0].value);
  EXPECT_EQ(0, rows[2].position);
  EXPECT_EQ("session-state=connected", rows[2].name + "=" + rows[2].value);
  EXPECT_EQ(1, rows[4].position);
  EXPECT_EQ("session-state=closed", rows[4].name + "=" + rows[4].value);
}

TEST_F(DirectoryServiceTest, OtherStanzasAreLeftToTheComponent) {
  auto query = std::make_unique<xmpp::XmlElement>(xmpp::QName("jabber:iq:version", "query"), true);
  EXPECT_FALSE(service_->HandleIq(*Iq("get", kHost, std::move(query))));
  // A registration must be a "set".
  EXPECT_FALSE(service_->HandleIq(*Iq("get", kHost, MakeRegisterSupportHost("a", "1", "b"))));
  auto message = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsComponent, "message"));
  EXPECT_FALSE(service_->HandleIq(*message));
}

TEST(DirectoryServiceIdTest, RandomIdsAreSevenDigits) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = DirectoryService::RandomSupportId();
    ASSERT_EQ(7u, id.size());
    ASSERT_GE(std::stoi(id), 1000000);
  }
}

}  // namespace
}  // namespace duvazedi
