/*
 * Tests the component against a fake byte stream, with the test playing the server. The fixture's
 * Connect brings the component up to the sent stream header, and Open goes on through the
 * handshake. Tests then feed server bytes in and compare the bytes written, the recorded state
 * changes and the error. The fixture keeps a plain pointer to the stream that the component owns,
 * so it may be used only while the component lives.
 */
#include "xmpp/xmpp_component.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_log_capture.h"
#include "xmpp/constants.h"
#include "xmpp/testing/fake_async_stream.h"

namespace xmpp {
namespace {

constexpr char kSecret[] = "c0mp0nent-s3cret";
constexpr char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='directory.example.com' id='3BF96D32'>";

// Computes the expected digest apart from the component's own helper, so the test compares two
// separate calculations.
std::string Sha1Hex(const std::string& text) {
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA1, text.c_str(), text.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// Records what it is shown and gives a fixed answer: true ends the dispatch, false lets the
// component go on to its fallback reply. Stanzas are kept as text because the component destroys
// the element after dispatch.
class Handler : public XmppStanzaHandler {
 public:
  explicit Handler(bool takes) : takes_(takes) {}
  bool HandleStanza(const XmlElement* stanza) override {
    seen.push_back(stanza->Str());
    return takes_;
  }
  std::vector<std::string> seen;

 private:
  bool takes_;
};

class XmppComponentTest : public testing::Test {
 protected:
  void Connect(int timeout_ms = 30000) {
    auto stream = std::make_unique<FakeAsyncStream>();
    // Taken before the move below, which hands ownership to the component.
    stream_ = stream.get();
    XmppComponent::Settings settings;
    settings.server = {"127.0.0.1", 5347};
    settings.domain = "directory.example.com";
    settings.secret = kSecret;
    settings.handshake_timeout_ms = timeout_ms;
    component_.set_state_callback([this](XmppComponent::State state) { states_.push_back(state); });
    ASSERT_EQ(XMPP_RETURN_OK, component_.Connect(settings, std::move(stream)));
    // Lets the posted connection work run, so that the stream header has been written when this
    // returns.
    loop_.RunUntilIdle();
  }

  // Plays the server's side of the handshake.
  void Open() {
    Connect();
    EXPECT_EQ(
        "<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
        "xmlns:stream='http://etherx.jabber.org/streams' to='directory.example.com'>",
        stream_->TakeWritten());
    stream_->ServerSend(kServerHeader);
    EXPECT_EQ("<handshake>" + Sha1Hex(std::string("3BF96D32") + kSecret) + "</handshake>",
              stream_->TakeWritten());
    // Sending the digest is not enough: the state stays at connecting until the server's own
    // handshake element arrives.
    EXPECT_EQ(XmppComponent::STATE_CONNECTING, component_.state());
    stream_->ServerSend("<handshake/>");
    ASSERT_EQ(XmppComponent::STATE_OPEN, component_.state());
  }

  base::MessageLoop loop_;
  FakeAsyncStream* stream_ = nullptr;
  XmppComponent component_;
  std::vector<XmppComponent::State> states_;
};

TEST_F(XmppComponentTest, HandshakeOpensTheStreamAndStanzasFlowBothWays) {
  Handler handler(true);
  component_.AddStanzaHandler(&handler);
  Open();
  EXPECT_EQ("127.0.0.1", stream_->connected_to().host);
  EXPECT_EQ(5347, stream_->connected_to().port);

  stream_->ServerSend(
      "<iq type='get' id='q1' from='alice@example.com/zevodederi' to='directory.example.com'>"
      "<query xmlns='zevodederi:test'/></iq>");
  ASSERT_EQ(1u, handler.seen.size());
  // The stanza text sent above names no such namespace; it is inherited from the default declared
  // in the stream header.
  EXPECT_NE(std::string::npos, handler.seen[0].find("jabber:component:accept")) << handler.seen[0];

  XmlElement reply(QName(kNsComponent, kStanzaIq));
  reply.SetAttr(kQnType, kTypeResult);
  reply.SetAttr(kQnId, "q1");
  EXPECT_EQ(XMPP_RETURN_OK, component_.SendStanza(reply));
  // No xmlns is written on the reply, because the component's namespace is already in scope from
  // the stream header.
  EXPECT_EQ("<iq type=\"result\" id=\"q1\"/>", stream_->TakeWritten());

  EXPECT_EQ(XMPP_RETURN_OK, component_.Disconnect());
  EXPECT_EQ("</stream:stream>", stream_->TakeWritten());
  EXPECT_EQ(
      (std::vector<XmppComponent::State>{XmppComponent::STATE_CONNECTING, XmppComponent::STATE_OPEN,
                                         XmppComponent::STATE_CLOSED}),
      states_);
  // A null sub-code pointer is allowed when just the error matters.
  EXPECT_EQ(XmppComponent::ERROR_NONE, component_.GetError(nullptr));
  // The component does not own handlers, and this one is a local that dies before the fixture's
  // component does.
  component_.RemoveStanzaHandler(&handler);
}

// The server answers the digest with a stream error while the component is still connecting, so
// "not-authorized" is mapped to a handshake error, where an open connection would report a stream
// error.
TEST_F(XmppComponentTest, RefusedSecretClosesAsHandshakeErrorAndIsNeverLogged) {
  logging::ScopedLogCapture log;
  Connect();
  stream_->ServerSend(kServerHeader);
  stream_->ServerSend(
      "<stream:error><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
      "</stream:error>");
  EXPECT_EQ(XmppComponent::STATE_CLOSED, component_.state());
  EXPECT_EQ(XmppComponent::ERROR_HANDSHAKE, component_.GetError(nullptr));
  EXPECT_EQ("not-authorized", component_.stream_error_condition());
  EXPECT_EQ(AsyncStream::STATE_CLOSED, stream_->state());
  EXPECT_EQ(std::string::npos, log.Text().find(kSecret));
  EXPECT_EQ(XMPP_RETURN_BADSTATE, component_.SendStanza(XmlElement(QName(kNsComponent, "iq"))));
}

TEST_F(XmppComponentTest, UnservedRequestGetsServiceUnavailableFromTheAddressee) {
  Handler passes(false);
  component_.AddStanzaHandler(&passes);
  Open();
  stream_->ServerSend(
      "<iq type='set' id='s9' from='bob@example.com/x' to='directory.example.com'>"
      "<other xmlns='urn:example'/></iq>");
  // The handler saw the request and passed it on, which is what leads to the fallback reply below.
  EXPECT_EQ(1u, passes.seen.size());
  // The "from" attribute comes last because Dispatch sets it after the error reply has been built
  // from the request.
  EXPECT_EQ(
      "<iq type=\"error\" to=\"bob@example.com/x\" id=\"s9\" from=\"directory.example.com\">"
      "<error type=\"cancel\"><service-unavailable "
      "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
      stream_->TakeWritten());
  // Results and errors are never answered.
  stream_->ServerSend("<iq type='result' id='r1' from='bob@example.com/x'/>");
  EXPECT_EQ("", stream_->TakeWritten());
  component_.RemoveStanzaHandler(&passes);
}

// The server sends its header but no handshake element, so the 20 ms timer is what closes the
// component. The five seconds are just an upper bound on the wait.
TEST_F(XmppComponentTest, ServerThatNeverConfirmsTimesOut) {
  Connect(/*timeout_ms=*/20);
  stream_->ServerSend(kServerHeader);
  ASSERT_TRUE(
      base::RunLoopUntil([this] { return component_.state() == XmppComponent::STATE_CLOSED; },
                         base::TimeDelta::FromSeconds(5)));
  EXPECT_EQ(XmppComponent::ERROR_TIMEOUT, component_.GetError(nullptr));
}

TEST_F(XmppComponentTest, ConnectionLossAndBadXmlAreReported) {
  Open();
  // A close with error 0 counts as a lost connection, where a non-zero one would be a socket
  // error.
  stream_->ServerClose(0);
  EXPECT_EQ(XmppComponent::ERROR_CONNECTION_CLOSED, component_.GetError(nullptr));
  EXPECT_EQ(1, std::count(states_.begin(), states_.end(), XmppComponent::STATE_CLOSED));

  // A component connects once, so the XML case needs a fresh one. It has no state callback, which
  // also exercises closing without one.
  XmppComponent second;
  auto stream = std::make_unique<FakeAsyncStream>();
  FakeAsyncStream* raw = stream.get();
  XmppComponent::Settings settings;
  settings.domain = "d.example.com";
  settings.secret = "s";
  ASSERT_EQ(XMPP_RETURN_OK, second.Connect(settings, std::move(stream)));
  loop_.RunUntilIdle();
  // The second "<" inside the element is malformed and comes after a valid stream start, so the
  // error is raised by the parser and not by the header checks.
  raw->ServerSend("<stream:stream xmlns:stream='http://etherx.jabber.org/streams' id='1'><a><</a>");
  EXPECT_EQ(XmppComponent::ERROR_XML, second.GetError(nullptr));
  EXPECT_NE(std::string::npos, raw->all_written().find("not-well-formed"));
}

// The body is 600 * 1024 = 614400 bytes against the default bound of 512 * 1024 = 524288, so the
// request is dropped before dispatch, yet its start element still supplies the address for the
// reply.
TEST_F(XmppComponentTest, OversizedRequestIsRefusedAndTheStreamGoesOn) {
  Handler handler(true);
  component_.AddStanzaHandler(&handler);
  Open();
  stream_->ServerSend(
      "<iq type='set' id='big' from='mallory@example.com/m' to='directory.example.com'>" +
      std::string(600 * 1024, 'x') + "</iq>");
  const std::string written = stream_->TakeWritten();
  EXPECT_NE(std::string::npos, written.find("policy-violation")) << written.substr(0, 300);
  EXPECT_NE(std::string::npos, written.find("to=\"mallory@example.com/m\""))
      << written.substr(0, 300);
  EXPECT_EQ(XmppComponent::STATE_OPEN, component_.state());
  EXPECT_TRUE(handler.seen.empty());
  // A small request right after the dropped one shows that the parser found the end of the big
  // stanza and carried on.
  stream_->ServerSend("<iq type='get' id='ok' from='alice@example.com/a'/>");
  EXPECT_EQ(1u, handler.seen.size());
  component_.RemoveStanzaHandler(&handler);
}

TEST_F(XmppComponentTest, RefusesToConnectWithoutDomainOrSecret) {
  XmppComponent::Settings settings;
  // The domain and the stream are present and the secret is left empty, so the refusal comes from
  // the secret alone.
  settings.domain = "d.example.com";
  EXPECT_EQ(XMPP_RETURN_BADARGUMENT,
            component_.Connect(settings, std::make_unique<FakeAsyncStream>()));
}

}  // namespace
}  // namespace xmpp
