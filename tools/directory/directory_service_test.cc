/*
 * Tests the directory service through whole stanzas, with a real store in a temporary directory, a
 * clock moved by hand and a probe that answers as told. The fixture makes a new store and service
 * for each test but shares two RSA key pairs across the suite, one for the usual host and one for
 * a stranger. Its helpers build a signed request, pass it to HandleIq and return the reply that
 * came during the call. The tests then compare error conditions, lifetimes, stored rows and log
 * text, often one second either side of a limit.
 */
#include "tools/directory/directory_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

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
// The clock starts here in each fixture test, so times can be written as offsets from it, such as
// kNow - 301 for one second too old.
constexpr int64_t kNow = 1700000000;

// An IQ as the component stream delivers it.
std::unique_ptr<xmpp::XmlElement> Iq(const std::string& type, const std::string& from,
                                     std::unique_ptr<xmpp::XmlElement> body) {
  // The names must be in the component namespace, or HandleIq would leave the stanza alone. The
  // fixed id "r1" lets a test check that replies carry it back.
  auto iq = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsComponent, "iq"));
  iq->SetAttr(xmpp::kQnType, type);
  iq->SetAttr(xmpp::kQnTo, kDomain);
  iq->SetAttr(xmpp::kQnFrom, from);
  iq->SetAttr(xmpp::kQnId, "r1");
  iq->AddElement(std::move(body));
  return iq;
}

// Gives "type/condition", for example "cancel/item-not-found", so one comparison covers both. It
// takes the condition to be the first child of the error element, and gives "(none)" for a reply
// without an error.
std::string ErrorCondition(const xmpp::XmlElement& reply) {
  const xmpp::XmlElement* error = reply.FirstNamed(xmpp::QName(xmpp::kNsComponent, "error"));
  if (!error || !error->FirstElement()) return "(none)";
  return error->Attr(xmpp::QName("", "type")) + "/" + error->FirstElement()->Name().LocalPart();
}

std::string ErrorText(const xmpp::XmlElement& reply) {
  const xmpp::XmlElement* error = reply.FirstNamed(xmpp::QName(xmpp::kNsComponent, "error"));
  return error ? error->TextNamed(xmpp::QName(xmpp::kNsStanzas, "text")) : std::string();
}

// Answers pings as the test says: at once (reachable or not), or held until Answer.
class FakeProbe : public DirectoryService::HostProbe {
 public:
  // Unless |hold| is set, |done| runs inside this call, so a look-up is answered before HandleIq
  // returns and Ask can hand its reply back.
  void Probe(const std::string& jid, std::function<void(bool)> done) override {
    probed.push_back(jid);
    if (hold) {
      held.push_back(std::move(done));
      return;
    }
    done(away.count(jid) == 0);
  }
  void Answer(bool reachable) {
    // The callbacks are moved out first, so one that starts another probe would add to an empty
    // |held| and not disturb this loop.
    auto pending = std::move(held);
    held.clear();
    for (auto& done : pending) done(reachable);
  }

  // JIDs that do not answer. The set is read only when |hold| is off; held probes get the value
  // passed to Answer.
  std::set<std::string> away;
  bool hold = false;
  std::vector<std::string> probed;
  std::vector<std::function<void(bool)>> held;
};

class DirectoryServiceTest : public ::testing::Test {
 protected:
  // Generating RSA keys is slow, so the pairs are made once for the suite. The tests only read
  // them, which keeps them independent of each other.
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
    options_.lifetime = base::TimeDelta::FromSeconds(300);
    // Lower than the default of 10, so that a test reaches the limit with its fourth look-up.
    // Tests that look up more than three times within a minute must use several accounts.
    options_.lookups_per_minute = 3;
    Restart();
    // Setting the clock after the service is built is enough, because the service reads it for
    // each request and not in its constructor.
    clock_.SetNow(base::Time::FromTimeT(kNow));
  }
  // A new service on the same store, with |options_|.
  void Restart() {
    // The new service has empty windows and no record of refusals, but finds the registrations the
    // store already holds. It is also how a changed |options_| takes effect, since the service
    // keeps a copy.
    service_.reset();
    service_ =
        std::make_unique<DirectoryService>(store_.get(), kDomain, options_, &clock_, &probe_);
  }

  // The reply |iq| gets at once; null when the service does not serve it or holds it.
  std::unique_ptr<xmpp::XmlElement> Ask(const xmpp::XmlElement& iq) {
    std::unique_ptr<xmpp::XmlElement> reply;
    // The callback writes to a local variable, which is sound only if it runs before Ask returns.
    // Look-ups that are held by the probe therefore call HandleIq directly in the tests.
    EXPECT_TRUE(service_->HandleIq(iq, [&](std::unique_ptr<xmpp::XmlElement> r) {
      reply = std::move(r);
    })) << iq.Str();
    return reply;
  }
  void TearDown() override {
    // The service has a plain pointer to the store, so it goes first.
    service_.reset();
    store_.reset();
  }

  // A registration from |from|, signed by |signer| over |signed_jid| and the time text,
  // carrying |key|'s public key.
  std::unique_ptr<xmpp::XmlElement> Registration(const std::string& from, HostKeyPair* key,
                                                 HostKeyPair* signer, const std::string& signed_jid,
                                                 const std::string& time_text) {
    // Sender, key, signer and signed JID are separate parameters so that a test can make just one
    // of them disagree with the others.
    return Iq("set", from,
              MakeRegisterSupportHost(
                  key->GetPublicKey(), time_text,
                  signer->GetSignature(RegistrationSignedMessage(signed_jid, time_text))));
  }

  std::unique_ptr<xmpp::XmlElement> Register(const std::string& time_text,
                                             const std::string& from = kHost) {
    return Ask(*Registration(from, host_key_, host_key_, from, time_text));
  }

  // Asks for |id| again from |from|, signed with |key|.
  std::unique_ptr<xmpp::XmlElement> Renew(const std::string& id, const std::string& from,
                                          HostKeyPair* key) {
    // The time text follows the test clock, so a renewal is within the allowed skew however far a
    // test has advanced, and a refusal has another cause.
    const std::string time_text = std::to_string(clock_.Now().ToTimeT());
    return Ask(*Iq("set", from,
                   MakeRegisterSupportHost(
                       key->GetPublicKey(), time_text,
                       key->GetSignature(RegistrationSignedMessage(from, time_text)), id)));
  }

  // The default sender is one account, so look-ups without an explicit |from| share its allowance
  // of three a minute.
  std::unique_ptr<xmpp::XmlElement> Lookup(const std::string& id,
                                           const std::string& from = "helper@example.com/c") {
    return Ask(*Iq("get", from, MakeLookupSupportHost(id)));
  }

  std::unique_ptr<xmpp::XmlElement> Log(const std::string& from, int entries) {
    std::string xml = "<iq xmlns='jabber:component:accept' type='set' id='l' from='" + from +
                      "' to='directory.example.com'><log xmlns='zadezi:remoting'>";
    // Each entry has two attributes, and the store keeps a row for each attribute, so a stanza
    // with 3 entries makes 6 rows.
    for (int i = 0; i < entries; ++i) xml += "<entry role='host' session-state='closed'/>";
    std::unique_ptr<xmpp::XmlElement> iq(xmpp::XmlElement::ForStr(xml + "</log></iq>"));
    return Ask(*iq);
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Empty for an error reply, so comparing with an expected ID also shows that the registration
  // was accepted.
  static std::string IdOf(const xmpp::XmlElement& reply) {
    const xmpp::XmlElement* result =
        reply.FirstNamed(DirectoryQName("register-support-host-result"));
    return result ? result->TextNamed(DirectoryQName("support-id")) : std::string();
  }

  static HostKeyPair* host_key_;
  static HostKeyPair* other_key_;
  base::ScopedTempDir dir_{"zv-directory-test."};
  base::TestClock clock_;
  FakeProbe probe_;
  DirectoryService::Options options_;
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
  // A leading zero would mean a number below 1000000, outside the range that IDs are drawn from.
  EXPECT_NE('0', id[0]);
  EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789"));
  EXPECT_EQ("300", reply->FirstElement()->TextNamed(DirectoryQName("support-id-lifetime")));

  // The ID lives for 300 s: at 299 s it is still found, and one second later, at exactly its
  // expiry, it is not.
  clock_.Advance(base::TimeDelta::FromSeconds(299));
  std::unique_ptr<xmpp::XmlElement> found = Lookup(id);
  std::string jid;
  ASSERT_TRUE(ParseLookupSupportHostResult(*found, &jid)) << found->Str();
  EXPECT_EQ(kHost, jid);

  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ("cancel/item-not-found", ErrorCondition(*Lookup(id)));
  // An ID that nobody holds gets the same answer as an expired one, so the reply does not tell the
  // two apart.
  EXPECT_EQ("cancel/item-not-found", ErrorCondition(*Lookup("1111111", "other@example.com/x")));

  // Neither the ID nor the key nor the signature is logged.
  const std::string text = log.Text();
  EXPECT_EQ(std::string::npos, text.find(id)) << text;
  // Forty characters from inside the key are enough to notice it in the log, and they skip the
  // opening part, which RSA keys in this encoding have in common.
  EXPECT_EQ(std::string::npos, text.find(host_key_->GetPublicKey().substr(40, 40)));
}

// Most cases spoil one part of a good registration, and the expected condition shows which check
// caught it. The bare sender, for one, is signed for the full JID but gets "bad-request", because
// the sender is checked before the signature.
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
      // Thirteen digits and more overflowed as microseconds before the signature was checked.
      {"time of thirteen digits", Registration(kHost, host_key_, host_key_, kHost, "9999999999999"),
       "modify/not-acceptable", "away from the directory's clock"},
      {"time of nineteen digits",
       Registration(kHost, host_key_, host_key_, kHost, "-9223372036854775808"),
       "modify/not-acceptable", "away from the directory's clock"},
      {"time past 64 bits", Registration(kHost, host_key_, host_key_, kHost, "9223372036854775808"),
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
  // The text is checked as well as the condition, since several cases share "modify/bad-request"
  // and only the text tells them apart.
  for (Case& c : cases) {
    std::unique_ptr<xmpp::XmlElement> reply = Ask(*c.iq);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ("error", reply->Attr(xmpp::kQnType)) << c.name;
    EXPECT_EQ(c.condition, ErrorCondition(*reply)) << c.name << ": " << reply->Str();
    EXPECT_NE(std::string::npos, ErrorText(*reply).find(c.text_part))
        << c.name << ": " << reply->Str();
    EXPECT_EQ(kDomain, reply->Attr(xmpp::kQnFrom));
  }
  // The edges of the window are accepted.
  EXPECT_EQ("result", Register(std::to_string(kNow - 300))->Attr(xmpp::kQnType));
  // Exactly 300 s off, early or late, is still within the default skew of five minutes. The
  // refused cases took no ID, so both registrations also fit under the default cap of five.
  EXPECT_EQ("result", Register(std::to_string(kNow + 300))->Attr(xmpp::kQnType));
}

TEST_F(DirectoryServiceTest, IdHeldByALiveRegistrationIsNotGivenAgain) {
  const std::string ids[] = {"1234567", "1234567", "7654321"};
  int next = 0;
  // The first registration draws "1234567". The second draws it again, is told it is taken, and
  // draws "7654321" within the same request.
  service_->set_id_generator([&] { return ids[next++ % 3]; });
  EXPECT_EQ("1234567", IdOf(*Register(std::to_string(kNow))));
  EXPECT_EQ("7654321", IdOf(*Register(std::to_string(kNow))));
  // Once expired, an ID may be given again.
  clock_.Advance(base::TimeDelta::FromSeconds(300));
  // This generator can only offer one ID. It works once because the earlier holder has just
  // expired at 300 s.
  service_->set_id_generator([] { return std::string("1234567"); });
  EXPECT_EQ("1234567", IdOf(*Register(std::to_string(kNow + 300))));
  // With every candidate taken the host is told to try later.
  std::unique_ptr<xmpp::XmlElement> reply = Register(std::to_string(kNow + 300));
  // All 50 attempts draw the ID that the previous registration now holds, so the loop runs out.
  // The account has one live ID, so its own cap is not what refuses it.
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
  // At 59 s the first three look-ups are still in the window. The refused ones were never added,
  // so one second later, at 60 s, the window is empty and the next look-up passes.
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*Lookup(id)));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ("result", Lookup(id)->Attr(xmpp::kQnType));
  // A look-up without an ID is a bad request.
  auto empty = std::make_unique<xmpp::XmlElement>(DirectoryQName("lookup-support-host"), true);
  // A fresh account is used so that the answer concerns the missing ID and not the limit.
  EXPECT_EQ("modify/bad-request",
            ErrorCondition(*Ask(*Iq("get", "x@example.com/y", std::move(empty)))));
}

TEST_F(DirectoryServiceTest, LogStanzaIsStoredWithSenderTimeAndEveryAttribute) {
  std::unique_ptr<xmpp::XmlElement> iq(xmpp::XmlElement::ForStr(
      "<iq xmlns='jabber:component:accept' type='set' id='l1' from='alice@example.com/z' "
      "to='directory.example.com'><log xmlns='zadezi:remoting'>"
      "<entry role='host' session-state='connected' connection-type='stun'/>"
      "<entry role='host' session-state='closed'/></log></iq>"));
  ASSERT_TRUE(iq);
  std::unique_ptr<xmpp::XmlElement> reply = Ask(*iq);
  ASSERT_TRUE(reply);
  EXPECT_EQ("result", reply->Attr(xmpp::kQnType));
  // A stored log is acknowledged with an empty result, without a child element.
  EXPECT_FALSE(reply->FirstElement());
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store_->ReadLog(&rows));
  // One row per attribute: three from the first entry and two from the second.
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("alice@example.com/z", rows[0].sender);
  EXPECT_EQ(kNow, rows[0].received_at);
  EXPECT_EQ(rows[0].stanza, rows[4].stanza);
  // Within an entry the rows come back sorted by attribute name, so connection-type is first
  // although it is written last. |position| numbers the entries, so rows 0 to 2 have 0 and rows 3
  // and 4 have 1.
  EXPECT_EQ("connection-type=stun", rows[0].name + "=" + rows[0].value);
  EXPECT_EQ(0, rows[2].position);
  EXPECT_EQ("session-state=connected", rows[2].name + "=" + rows[2].value);
  EXPECT_EQ(1, rows[4].position);
  EXPECT_EQ("session-state=closed", rows[4].name + "=" + rows[4].value);
}

TEST_F(DirectoryServiceTest, OtherStanzasAreLeftToTheComponent) {
  // Fails the test if it is called at all: when HandleIq returns false, the caller must be free to
  // answer the stanza itself.
  auto never = [](std::unique_ptr<xmpp::XmlElement>) { ADD_FAILURE() << "answered"; };
  auto query = std::make_unique<xmpp::XmlElement>(xmpp::QName("jabber:iq:version", "query"), true);
  EXPECT_FALSE(service_->HandleIq(*Iq("get", kHost, std::move(query)), never));
  // A registration must be a "set".
  EXPECT_FALSE(
      service_->HandleIq(*Iq("get", kHost, MakeRegisterSupportHost("a", "1", "b")), never));
  auto message = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsComponent, "message"));
  // Here the element is no IQ, so it is turned away by its name before its type or children are
  // looked at.
  EXPECT_FALSE(service_->HandleIq(*message, never));
}

// A host that signed in again (another server node, a new resource) keeps its ID and its
// expiry, but only with the key and account that registered it.
TEST_F(DirectoryServiceTest, AnIdAskedForAgainIsKeptOnlyForTheSameKeyAndAccount) {
  const std::string id = IdOf(*Register(std::to_string(kNow)));
  ASSERT_FALSE(id.empty());
  // The half second tests the rounding: 300 s less 100.5 s leaves 199.5 s, which is announced as
  // 200.
  clock_.Advance(base::TimeDelta::FromMilliseconds(100500));
  const std::string moved = "alice@example.com/zevodederiB7";
  std::unique_ptr<xmpp::XmlElement> renewed = Renew(id, moved, host_key_);
  ASSERT_EQ(id, IdOf(*renewed)) << renewed->Str();
  EXPECT_EQ("200", renewed->FirstElement()->TextNamed(DirectoryQName("support-id-lifetime")));
  std::string jid;
  ASSERT_TRUE(ParseLookupSupportHostResult(*Lookup(id), &jid));
  // The renewal replaced the address, so look-ups now lead to the new resource under the old ID.
  EXPECT_EQ(moved, jid);

  const struct {
    const char* name;
    std::string id;
    std::string from;
    HostKeyPair* key;
    const char* condition;
  } refused[] = {
      {"another key", id, moved, other_key_, "cancel/conflict"},
      {"another account", id, "mallory@example.com/zevodederi", host_key_, "cancel/conflict"},
      {"an ID never given", "7777777", moved, host_key_, "cancel/item-not-found"},
  };
  // Each request is correctly signed with the key it carries, so it passes the signature check,
  // and the refusal comes from the store comparing key, account and ID.
  for (const auto& c : refused) {
    std::unique_ptr<xmpp::XmlElement> reply = Renew(c.id, c.from, c.key);
    EXPECT_EQ(c.condition, ErrorCondition(*reply)) << c.name << ": " << reply->Str();
  }
  // The refusals moved nothing.
  ASSERT_TRUE(ParseLookupSupportHostResult(*Lookup(id, "bob@example.com/c"), &jid));
  EXPECT_EQ(moved, jid);
  // Past the first expiry the ID is gone for good: renewing never extends it.
  clock_.Advance(base::TimeDelta::FromSeconds(200));
  // 300.5 s have passed since the first registration. The renewal at 100.5 s changed the JID but
  // not the expiry, so the ID is gone even for its rightful holder.
  EXPECT_EQ("cancel/item-not-found", ErrorCondition(*Renew(id, moved, host_key_)));
}

TEST_F(DirectoryServiceTest, CapsOnIdsAndLogBytesRefuseWithTheirOwnErrorLoggedOnce) {
  options_.max_ids_per_account = 2;
  options_.log_bytes_per_minute = 1000;
  // The service copied its options when it was built, so the smaller caps need a new one.
  Restart();
  logging::ScopedLogCapture log;
  const std::string now = std::to_string(kNow);
  EXPECT_FALSE(IdOf(*Register(now)).empty());
  // A second resource of the same account takes the last of its two IDs, which shows that the cap
  // counts bare JIDs.
  EXPECT_FALSE(IdOf(*Register(now, "alice@example.com/second")).empty());
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<xmpp::XmlElement> reply = Register(now);
    EXPECT_EQ("wait/policy-violation", ErrorCondition(*reply)) << reply->Str();
    EXPECT_NE(std::string::npos, ErrorText(*reply).find("live support IDs")) << reply->Str();
  }
  // Another account is not held back by alice's.
  EXPECT_FALSE(IdOf(*Register(now, "bob@example.com/z")).empty());

  int accepted = 0;
  std::unique_ptr<xmpp::XmlElement> reply;
  while ((reply = Log("alice@example.com/z", 3))->Attr(xmpp::kQnType) == "result") ++accepted;
  // The clock stands still during the loop, so the bytes add up until a stanza would pass 1000 and
  // is refused. How many fit depends on the serialized size, so only a minimum of one is expected.
  EXPECT_GE(accepted, 1);
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*reply)) << reply->Str();
  EXPECT_NE(std::string::npos, ErrorText(*reply).find("bytes of log")) << reply->Str();
  // Another resource of alice's draws on the same bytes, while bob's account has its own.
  EXPECT_EQ("wait/resource-constraint", ErrorCondition(*Log("alice@example.com/other", 1)));
  EXPECT_EQ("result", Log("bob@example.com/z", 3)->Attr(xmpp::kQnType));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store_->ReadLog(&rows));
  // Each accepted stanza has 3 entries of 2 attributes, and the extra one is bob's. If 2 of
  // alice's were accepted, that makes (2 + 1) * 3 * 2 = 18 rows; refused stanzas leave none.
  EXPECT_EQ(static_cast<size_t>((accepted + 1) * 3 * 2), rows.size());

  // Alice was refused three times for registrations and twice for logs, yet each cap has a single
  // line, because she was not let through under it in between.
  EXPECT_EQ(1, Count(log.Text(), "Refused registrations from alice@example.com")) << log.Text();
  EXPECT_EQ(1, Count(log.Text(), "Refused connection logs from alice@example.com")) << log.Text();

  // A minute on the log is welcome again; once the IDs expired, so are registrations.
  clock_.Advance(base::TimeDelta::FromSeconds(60));
  EXPECT_EQ("result", Log("alice@example.com/z", 3)->Attr(xmpp::kQnType));
  clock_.Advance(base::TimeDelta::FromSeconds(240));
  // 60 s and 240 s make the full lifetime of 300 s, so both of alice's IDs have expired. The time
  // text moves along with the clock to stay within the skew.
  EXPECT_FALSE(IdOf(*Register(std::to_string(kNow + 300))).empty());
}

TEST_F(DirectoryServiceTest, AHostThatDoesNotAnswerIsTryAgainNeverItsOldAddress) {
  const std::string id = IdOf(*Register(std::to_string(kNow)));
  probe_.away.insert(kHost);
  std::unique_ptr<xmpp::XmlElement> reply = Lookup(id);
  ASSERT_TRUE(reply);
  EXPECT_EQ("wait/recipient-unavailable", ErrorCondition(*reply)) << reply->Str();
  EXPECT_NE(std::string::npos, ErrorText(*reply).find("try again")) << reply->Str();
  // The old address must not appear anywhere in the reply, including its error text.
  EXPECT_EQ(std::string::npos, reply->Str().find(kHost)) << reply->Str();
  EXPECT_EQ(std::vector<std::string>{kHost}, probe_.probed);

  // The answer waits for the probe, and a service that went meanwhile sends nothing.
  probe_.away.clear();
  probe_.hold = true;
  int replies = 0;
  ASSERT_TRUE(service_->HandleIq(*Iq("get", "helper@example.com/c", MakeLookupSupportHost(id)),
                                 [&](std::unique_ptr<xmpp::XmlElement> r) {
                                   ++replies;
                                   EXPECT_EQ("result", r->Attr(xmpp::kQnType)) << r->Str();
                                 }));
  EXPECT_EQ(0, replies);
  probe_.Answer(true);
  EXPECT_EQ(1, replies);
  ASSERT_TRUE(service_->HandleIq(*Iq("get", "helper@example.com/c", MakeLookupSupportHost(id)),
                                 [&](std::unique_ptr<xmpp::XmlElement>) { ++replies; }));
  // The probe still holds the callback after the service is destroyed. Answering it then must
  // neither reach the dead service nor send a reply, so the count stays at 1.
  service_.reset();
  probe_.Answer(true);
  EXPECT_EQ(1, replies);
}

// The IDs are random, so many are drawn. Seven characters together with a value of at least
// 1000000 rule out a leading zero.
TEST(DirectoryServiceIdTest, RandomIdsAreSevenDigits) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = DirectoryService::RandomSupportId();
    ASSERT_EQ(7u, id.size());
    ASSERT_GE(std::stoi(id), 1000000);
  }
}

}  // namespace
}  // namespace duvazedi
