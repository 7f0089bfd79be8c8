#include "duvazedi/host/registration/log_to_server.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/server_log_entry.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

constexpr char kBot[] = "logs.example.com";
constexpr char kClient[] = "helper@example.com/client";

protocol::TransportRoute Route(protocol::TransportRoute::RouteType type) {
  protocol::TransportRoute route;
  route.type = type;
  return route;
}

// The attribute names of an entry, in the order written.
std::vector<std::string> AttributeNames(const xmpp::XmlElement& entry) {
  std::vector<std::string> names;
  for (const auto& [name, value] : entry.Attrs()) names.push_back(name.LocalPart());
  return names;
}

// "STATE CONNECTION-TYPE" of each entry |harness|'s host logged, in order.
std::vector<std::string> LoggedStates(HostHarness& harness) {
  std::vector<std::string> states;
  for (const auto& stanza : harness.signal_strategy()->sent()) {
    const xmpp::XmlElement* entries = stanza->FirstNamed(DirectoryQName("log"));
    if (!entries) continue;
    for (const xmpp::XmlElement* e = entries->FirstElement(); e; e = e->NextElement()) {
      states.push_back(e->Attr(xmpp::QName("", "session-state")) + " " +
                       e->Attr(xmpp::QName("", "connection-type")));
    }
  }
  return states;
}

class LogToServerTest : public ::testing::Test {
 protected:
  // The entries of the one "log" stanza sent so far.
  std::vector<const xmpp::XmlElement*> SentEntries() {
    std::vector<const xmpp::XmlElement*> entries;
    EXPECT_EQ(1u, strategy_.sent().size());
    if (strategy_.sent().size() != 1) return entries;
    const xmpp::XmlElement& iq = *strategy_.sent()[0];
    EXPECT_EQ("set", iq.Attr(xmpp::kQnType));
    EXPECT_EQ(kBot, iq.Attr(xmpp::kQnTo));
    const xmpp::XmlElement* log = iq.FirstNamed(DirectoryQName("log"));
    EXPECT_TRUE(log);
    if (!log) return entries;
    for (const xmpp::XmlElement* e = log->FirstNamed(DirectoryQName("entry")); e;
         e = e->NextNamed(DirectoryQName("entry"))) {
      entries.push_back(e);
    }
    return entries;
  }

  FakeSignalStrategy strategy_{"alice@example.com/zevodederi"};
  LogToServer log_{nullptr, ServerLogEntry::IT2ME, &strategy_, kBot};
};

TEST_F(LogToServerTest, EntriesMadeWhileDisconnectedGoOutInOneStanzaAfterReconnecting) {
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  log_.OnClientRouteChange(kClient, "video", Route(protocol::TransportRoute::STUN));
  log_.OnClientAuthenticated(kClient);
  log_.OnClientDisconnected(kClient);
  EXPECT_TRUE(strategy_.sent().empty());
  EXPECT_EQ(2u, log_.pending_entries());

  strategy_.SetStateForTest(SignalStrategy::CONNECTING);
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  std::vector<const xmpp::XmlElement*> entries = SentEntries();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(0u, log_.pending_entries());

  const xmpp::XmlElement& connected = *entries[0];
  EXPECT_EQ((std::vector<std::string>{"connection-type", "cpu", "event-name", "mode", "os-name",
                                      "os-version", "role", "session-state"}),
            AttributeNames(connected));
  EXPECT_EQ("connected", connected.Attr(xmpp::QName("", "session-state")));
  EXPECT_EQ("stun", connected.Attr(xmpp::QName("", "connection-type")));
  EXPECT_EQ("it2me", connected.Attr(xmpp::QName("", "mode")));
  EXPECT_EQ("host", connected.Attr(xmpp::QName("", "role")));
  EXPECT_EQ("session-state", connected.Attr(xmpp::QName("", "event-name")));

  const xmpp::XmlElement& closed = *entries[1];
  EXPECT_EQ((std::vector<std::string>{"cpu", "event-name", "mode", "os-name", "os-version", "role",
                                      "session-state"}),
            AttributeNames(closed));
  EXPECT_EQ("closed", closed.Attr(xmpp::QName("", "session-state")));
}

TEST_F(LogToServerTest, OnlyTheVideoChannelsRouteCountsAndEachClientGetsItsOwn) {
  log_.OnClientRouteChange(kClient, "video", Route(protocol::TransportRoute::RELAY));
  log_.OnClientRouteChange(kClient, "event", Route(protocol::TransportRoute::DIRECT));
  log_.OnClientRouteChange(kClient, "videortp", Route(protocol::TransportRoute::STUN));
  log_.OnClientAuthenticated(kClient);
  ASSERT_EQ(1u, SentEntries().size());
  EXPECT_EQ("relay", SentEntries()[0]->Attr(xmpp::QName("", "connection-type")));
  log_.OnClientDisconnected(kClient);
  strategy_.sent().clear();

  // The next client reports its own route; the previous one is forgotten.
  log_.OnClientAuthenticated("second@example.com/client");
  ASSERT_EQ(1u, SentEntries().size());
  const xmpp::XmlElement& early = *SentEntries()[0];
  EXPECT_TRUE(early.HasAttr(xmpp::QName("", "connection-type")));
  EXPECT_EQ("", early.Attr(xmpp::QName("", "connection-type")));
  strategy_.sent().clear();

  log_.OnClientDisconnected("second@example.com/client");
  log_.OnClientRouteChange("third@example.com/c", "video", Route(protocol::TransportRoute::DIRECT));
  strategy_.sent().clear();
  log_.OnClientAuthenticated("third@example.com/c");
  EXPECT_EQ("direct", SentEntries()[0]->Attr(xmpp::QName("", "connection-type")));
}

TEST_F(LogToServerTest, FailedSendIsNotRetried) {
  strategy_.set_send_fails(true);
  log_.OnClientAuthenticated(kClient);
  EXPECT_EQ(0u, log_.pending_entries());
  strategy_.set_send_fails(false);
  strategy_.SetStateForTest(SignalStrategy::DISCONNECTED);
  strategy_.SetStateForTest(SignalStrategy::CONNECTED);
  EXPECT_TRUE(strategy_.sent().empty());
}

// The host's own reports: a client that reports its video route and authenticates, then
// goes when the host shuts down.
TEST(LogToServerHostTest, LogsTheClientsOfTheHostItObserves) {
  base::MessageLoop loop;
  HostHarness harness;
  {
    LogToServer log(harness.host(), ServerLogEntry::IT2ME, harness.signal_strategy(), kBot);
    harness.host()->Start();
    protocol::FakeSession* session = harness.Accept(kClient);
    session->ReportRouteChange("video", Route(protocol::TransportRoute::RELAY));
    harness.Authenticate(session);
    harness.host()->Shutdown(base::Closure());
    loop.RunUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"connected relay", "closed "}), LoggedStates(harness));
  }
}

// A second session beside the served client reports its own route and fails (a wrong
// guess): the log holds the served client's "connected relay" and "closed" only.
TEST(LogToServerHostTest, OtherSessionsNeitherLogNorChangeTheServedClientsRoute) {
  base::MessageLoop loop;
  HostHarness harness;
  LogToServer log(harness.host(), ServerLogEntry::IT2ME, harness.signal_strategy(), kBot);
  harness.host()->Start();
  protocol::FakeSession* served = harness.Accept(kClient);
  served->ReportRouteChange("video", Route(protocol::TransportRoute::RELAY));
  protocol::FakeSession* guess = harness.Accept("guess@example.com/g");
  guess->ReportRouteChange("video", Route(protocol::TransportRoute::DIRECT));
  harness.Authenticate(served);
  guess = harness.Accept("guess@example.com/g");
  guess->ReportRouteChange("video", Route(protocol::TransportRoute::DIRECT));
  guess->set_error(protocol::AUTHENTICATION_FAILED);
  guess->SetState(protocol::Session::FAILED);
  served->Close();
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"connected relay", "closed "}), LoggedStates(harness));
}

TEST(LogToServerHostTest, LeavesTheHostWhenDestroyed) {
  base::MessageLoop loop;
  HostHarness harness;
  { LogToServer log(harness.host(), ServerLogEntry::IT2ME, harness.signal_strategy(), kBot); }
  harness.host()->Start();
  harness.Authenticate(harness.Accept(kClient));
  for (const auto& stanza : harness.signal_strategy()->sent()) {
    EXPECT_FALSE(stanza->FirstNamed(DirectoryQName("log"))) << stanza->Str();
  }
}

TEST(ServerLogEntryTest, HostFieldsDescribeThisMachine) {
  ServerLogEntry entry;
  entry.AddHostFields();
  struct utsname name;
  ASSERT_EQ(0, uname(&name));
  EXPECT_EQ("Linux", entry.values().at("os-name"));
  EXPECT_EQ(name.machine, entry.values().at("cpu"));
  EXPECT_EQ(ServerLogEntry::OsVersionFromRelease(name.release), entry.values().at("os-version"));
}

TEST(ServerLogEntryTest, OsVersionIsMajorMinorZero) {
  const struct {
    const char* release;
    const char* version;
  } cases[] = {{"6.1.0-18-amd64", "6.1.0"},
               {"5.15.153.1-microsoft-standard-WSL2", "5.15.0"},
               {"4.9", "4.9.0"},
               {"6", "0.0.0"},
               {"", "0.0.0"},
               {"x.y", "0.0.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.version, ServerLogEntry::OsVersionFromRelease(c.release)) << c.release;
  }
}

TEST(ServerLogEntryTest, ConnectionTypeNamesAndStanza) {
  const struct {
    int type;
    const char* name;
  } cases[] = {{0, "direct"}, {1, "stun"}, {2, "relay"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) {
    ServerLogEntry entry;
    entry.AddConnectionTypeField(c.type);
    EXPECT_EQ(c.name, entry.values().at("connection-type")) << c.type;
  }
  ServerLogEntry entry;
  entry.AddModeField(ServerLogEntry::ME2ME);
  entry.Set("b", "2");
  entry.Set("a", "1");
  entry.Set("b", "3");
  EXPECT_EQ("<entry xmlns=\"zadezi:remoting\" a=\"1\" b=\"3\" mode=\"me2me\"/>",
            entry.ToStanza()->Str());
}

TEST(ServerLogEntryDeathTest, UnknownModeIsAProgrammingError) {
  ServerLogEntry entry;
  EXPECT_DEATH(entry.AddModeField(static_cast<ServerLogEntry::Mode>(2)), "Check failed: false. ");
}

}  // namespace
}  // namespace duvazedi
