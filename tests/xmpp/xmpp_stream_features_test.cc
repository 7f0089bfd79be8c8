// The socket adapter on its own against the real Prosody: plain TCP, the STARTTLS switch
// with real certificate checks, and what the server offers at each stage (token
// mechanisms only after TLS, never PLAIN or another password mechanism).
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "base/message_loop.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_proxy.h"
#include "tests/xmpp/xmpp_test_util.h"

namespace duvazedi {
namespace {

// Collects what arrives and quits the loop on every event.
class Collector : public xmpp::AsyncStream::Delegate {
 public:
  explicit Collector(xmpp::AsyncStream* stream) : stream_(stream) {}
  void OnStreamConnected() override { Event("connected"); }
  void OnStreamTlsConnected() override { Event("tls"); }
  void OnStreamRead() override {
    char buf[4096];
    size_t n = 0;
    while (stream_->Read(buf, sizeof(buf), &n) && n > 0) received.append(buf, n);
    base::MessageLoop::current()->Quit();
  }
  void OnStreamClosed() override { Event("closed"); }
  void OnStreamAuthenticationError() override { Event("auth"); }

  // Events are remembered for the collector's lifetime, so this tells that one happened at some
  // time, not when or how often.
  bool Has(const std::string& event) const { return events.count(event) > 0; }
  // Waits for |text| in what has arrived since the last Take, and returns all of it.
  std::string WaitFor(const std::string& text) {
    // A close ends the wait too, and so does RunUntil's default limit of 10 seconds. The text may
    // therefore be missing from the result, and callers that depend on it have to check.
    RunUntil([&] { return received.find(text) != std::string::npos || Has("closed"); });
    std::string out;
    // Emptying the buffer matters because the features are awaited twice: the end tag from before
    // TLS would otherwise satisfy the second wait at once.
    out.swap(received);
    return out;
  }

  std::set<std::string> events;
  std::string received;

 private:
  void Event(const char* name) {
    // Recorded before the loop is told to quit, so the waiting condition sees the event when it is
    // checked again.
    events.insert(name);
    base::MessageLoop::current()->Quit();
  }
  xmpp::AsyncStream* stream_;
};

// Returns a set because the order in which the server lists its mechanisms does not matter. The
// '>' in the search text keeps the enclosing <mechanisms ...> element from matching.
std::set<std::string> Mechanisms(const std::string& features) {
  std::set<std::string> out;
  const std::string open = "<mechanism>";
  for (size_t at = features.find(open); at != std::string::npos; at = features.find(open, at)) {
    at += open.size();
    // The name runs up to the next '<': "<mechanism>X-OAUTH2</mechanism>" yields "X-OAUTH2".
    out.insert(features.substr(at, features.find('<', at) - at));
  }
  return out;
}

// The stream element is left open because an XMPP stream lasts as long as the session. It is sent
// again after TLS, since the protocol starts a new stream there.
const char kStreamHeader[] =
    "<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

class XmppStreamFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }
  bool Send(XmppSocketAdapter* adapter, const std::string& text) {
    return adapter->Write(text.data(), text.size());
  }

  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  ProsodyServer server_;
};

TEST_F(XmppStreamFeaturesTest, TokenMechanismsAreOfferedOnlyAfterTls) {
  XmppSocketAdapter::Settings settings;
  settings.ca_file = server_.ca_file();
  XmppSocketAdapter adapter(settings);
  Collector collector(&adapter);
  // Set before Connect so that no event can come without a receiver.
  adapter.SetDelegate(&collector);

  ASSERT_TRUE(adapter.Connect({server_.host(), server_.port()}));
  // Waiting for "closed" as well makes a failed connection end the wait at once; the state check
  // that follows tells the two apart.
  ASSERT_TRUE(RunUntil([&] { return collector.Has("connected") || collector.Has("closed"); }));
  ASSERT_EQ(xmpp::AsyncStream::STATE_OPEN, adapter.state());

  ASSERT_TRUE(Send(&adapter, kStreamHeader));
  std::string plain = collector.WaitFor("</stream:features>");
  EXPECT_NE(std::string::npos, plain.find("<starttls")) << plain;
  EXPECT_TRUE(Mechanisms(plain).empty()) << "mechanisms offered before TLS: " << plain;

  ASSERT_TRUE(Send(&adapter, "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"));
  // The TLS handshake may begin only after the server's <proceed>, so this wait has to come before
  // StartTls.
  EXPECT_NE(std::string::npos, collector.WaitFor("<proceed").find("<proceed"));
  ASSERT_TRUE(adapter.StartTls(server_.domain()));
  ASSERT_TRUE(RunUntil([&] { return collector.Has("tls") || collector.Has("closed"); }));
  ASSERT_EQ(xmpp::AsyncStream::STATE_TLS_OPEN, adapter.state());

  ASSERT_TRUE(Send(&adapter, kStreamHeader));
  std::string secure = collector.WaitFor("</stream:features>");
  // Sets are compared whole, so an additional mechanism such as PLAIN fails the test just as a
  // missing one does.
  EXPECT_EQ((std::set<std::string>{"X-OAUTH2", "X-ZADEZI-TOKEN"}), Mechanisms(secure)) << secure;

  EXPECT_TRUE(adapter.Close());
  // No loop runs after Close, so the delegate has to be told from within that call.
  EXPECT_TRUE(collector.Has("closed"));
  EXPECT_EQ(xmpp::AsyncStream::ERROR_NONE, adapter.error());
}

TEST_F(XmppStreamFeaturesTest, CertificateForAnotherNameIsRejected) {
  XmppSocketAdapter::Settings settings;
  // This run's CA is trusted here, which leaves the name as the only thing wrong with the
  // certificate.
  settings.ca_file = server_.ca_file();
  XmppSocketAdapter adapter(settings);
  Collector collector(&adapter);
  adapter.SetDelegate(&collector);
  ASSERT_TRUE(adapter.Connect({server_.host(), server_.port()}));
  ASSERT_TRUE(RunUntil([&] { return collector.Has("connected") || collector.Has("closed"); }));
  ASSERT_TRUE(Send(&adapter, kStreamHeader));
  collector.WaitFor("</stream:features>");
  ASSERT_TRUE(Send(&adapter, "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"));
  collector.WaitFor("<proceed");
  // The certificate names "localhost", not this domain.
  if (adapter.StartTls("xmpp.example.net")) {
    // A true result only means that the handshake was started, so the verdict on the certificate
    // still has to be awaited. If StartTls fails at once, the checks below apply directly.
    RunUntil([&] { return collector.Has("tls") || collector.Has("closed"); });
    EXPECT_TRUE(collector.Has("closed"));
  }
  EXPECT_FALSE(collector.Has("tls"));
  EXPECT_EQ(xmpp::AsyncStream::ERROR_SSL, adapter.error());
}

// A proxy that refuses the credentials: the engine hears of it before the close, with the
// access-denied number.
TEST_F(XmppStreamFeaturesTest, ProxyRefusingCredentialsRaisesTheAuthenticationError) {
  for (TestProxy::Kind kind : {TestProxy::Kind::kSocks5, TestProxy::Kind::kHttpConnect}) {
    TestProxy proxy(kind, "helper", "right");
    std::string error;
    ASSERT_TRUE(proxy.Start(&error)) << error;
    XmppSocketAdapter::Settings settings;
    settings.ca_file = server_.ca_file();
    settings.proxy.type =
        kind == TestProxy::Kind::kSocks5 ? ProxyConfig::Type::kSocks5 : ProxyConfig::Type::kHttps;
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = proxy.port();
    settings.proxy.user = "helper";
    settings.proxy.password = "wrong";
    XmppSocketAdapter adapter(settings);
    Collector collector(&adapter);
    adapter.SetDelegate(&collector);
    ASSERT_TRUE(adapter.Connect({server_.host(), server_.port()}));
    // The "auth" event quits the loop too, but RunUntil goes on until "closed", so both have
    // arrived when the checks run.
    ASSERT_TRUE(RunUntil([&] { return collector.Has("closed"); }));
    EXPECT_TRUE(collector.Has("auth"));
    EXPECT_FALSE(collector.Has("connected"));
    EXPECT_EQ(xmpp::AsyncStream::ERROR_WINSOCK, adapter.error());
    // error() gives only the class of the failure; GetError() carries the number, here EACCES.
    EXPECT_EQ(EACCES, adapter.GetError());
    proxy.Stop();
  }
}

}  // namespace
}  // namespace duvazedi
