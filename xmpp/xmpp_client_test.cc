/*
 * Plays the server's side of an XMPP login against a real XmppClient over a fake byte stream, and
 * checks the states, errors and written bytes that come out. The fixture connects and starts the
 * client, LoginUntil then feeds scripted server replies up to a chosen step, and each test carries
 * on from there with its own traffic. Calls to ServerSend are mostly followed by a look at
 * TakeWritten, which drains what the client wrote, so a forgotten drain shows up in the next
 * comparison. Work that is posted or timed advances only while the message loop runs, which is why
 * tests pump it at set points.
 */
#include "xmpp/xmpp_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_name.h"
#include "base/timer.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/testing/fake_async_stream.h"

namespace xmpp {
namespace {

// Shared by the login settings, the expected SASL payload and the log search, so all three must
// use this one constant.
const char kToken[] = "s3cr3t-t0ken";

// The stream element is left open on purpose: everything the server sends later is a child of it.
// The header is sent again after TLS and after SASL, because each of them restarts the XML stream.
const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com' "
    "version='1.0'>";
const char kTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
    "</starttls></stream:features>";
// PLAIN comes first so that choosing the token mechanism shows a real choice and not just the
// first entry.
const char kSaslFeatures[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism><mechanism>X-TEST-TOKEN</mechanism></mechanisms>"
    "</stream:features>";
const char kBindFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";

// Offers one cookie mechanism; records what the engine asked for.
class TestPreAuth : public PreXmppAuth {
 public:
  explicit TestPreAuth(std::string mechanism) : mechanism_(std::move(mechanism)) {}

  // Finishes inside the call, without a turn of the loop. done_ is set before the signal so that a
  // listener asking IsAuthDone from its callback already gets true. The JID and token are kept
  // because CreateSaslMechanism needs them later.
  void StartPreXmppAuth(const Jid& jid, const SocketAddress&, const std::string&,
                        const std::string&, const std::string& token) override {
    jid_ = jid;
    token_ = token;
    done_ = true;
    SignalAuthDone();
  }
  bool IsAuthDone() const override { return done_; }
  // Together with HadError and GetError this reports success whatever the token is, so a login
  // failure in these tests comes from a later step.
  bool IsAuthorized() const override { return true; }
  bool HadError() const override { return false; }
  int GetError() const override { return 0; }
  std::string GetCaptchaChallenge() const override { return std::string(); }
  std::string GetAuthToken() const override { return std::string(); }
  // Wants an exact match and returns an empty string when the server offers nothing suitable; the
  // no_acceptable_mechanism case relies on that to reach ERROR_AUTH. The encrypted flag is
  // ignored.
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                      bool encrypted) override {
    for (const auto& m : mechanisms) {
      if (m == mechanism_) return m;
    }
    return std::string();
  }
  // Depends on StartPreXmppAuth having run, since the payload is built from the JID and token
  // stored there. Another name than the configured one yields null.
  std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& name) override {
    if (name != mechanism_) return nullptr;
    return std::make_unique<SaslCookieMechanism>(name, jid_.Str(), token_);
  }

 private:
  std::string mechanism_;
  Jid jid_;
  std::string token_;
  bool done_ = false;
};

// A stanza as the client wrote it: inside its stream, where "jabber:client" is in scope.
std::unique_ptr<XmlElement> ParseClientStanza(const std::string& text) {
  // Stanzas are written without their own xmlns, so parsed alone their names would be in no
  // namespace and lookups by qualified name would fail. The wrapper supplies the default
  // namespace.
  std::unique_ptr<XmlElement> wrapper(
      XmlElement::ForStr("<stream xmlns='jabber:client'>" + text + "</stream>"));
  // Empty text, which means the client wrote nothing, gives a wrapper without children and so
  // null; callers assert on the result. Only the first stanza in the text is returned.
  if (!wrapper || !wrapper->FirstElement()) return nullptr;
  return wrapper->ReleaseChild(wrapper->FirstElement());
}

// Logs each stanza as "name:id" and gives a fixed answer, true meaning that it takes the stanza.
// The log is borrowed and must outlive the handler; several handlers share one log, so its order
// is the dispatch order.
class RecordingHandler : public XmppStanzaHandler {
 public:
  RecordingHandler(std::string name, bool result, std::vector<std::string>* log)
      : name_(std::move(name)), result_(result), log_(log) {}
  bool HandleStanza(const XmlElement* stanza) override {
    log_->push_back(name_ + ":" + stanza->Attr(kQnId));
    // Runs after the entry is logged, so a hook that removes handlers or disconnects cannot hide
    // that this handler was called.
    if (on_stanza) on_stanza();
    return result_;
  }
  std::function<void()> on_stanza;

 private:
  std::string name_;
  bool result_;
  std::vector<std::string>* log_;
};

class XmppClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto stream = std::make_unique<FakeAsyncStream>();
    // Ownership of the stream moves to the client below, so this raw pointer is valid only while
    // client_ holds the stream. It stays usable after a disconnect, when tests still read the last
    // bytes.
    stream_ = stream.get();
    XmppClientSettings settings;
    settings.user = "user";
    settings.host = "example.com";
    settings.resource = "zevodederi";
    settings.auth_cookie = kToken;
    settings.server = {"xmpp.example.com", 5222};
    settings.login_timeout_ms = LoginTimeoutMs();
    client_ = std::make_unique<XmppClient>();
    // Installed before Connect so that no state change is missed.
    client_->set_state_callback(
        [this](XmppEngine::State state) { states_.push_back(static_cast<int>(state)); });
    ASSERT_EQ(XMPP_RETURN_OK, client_->Connect(settings, "en", std::move(stream),
                                               std::make_unique<TestPreAuth>("X-TEST-TOKEN")));
    // Start only schedules the login; running the loop lets the client connect and write its
    // stream header, which LoginUntil expects to find.
    client_->Start();
    loop_.RunUntilIdle();
  }

  // Runs the server side of the login up to |last_step| (1 TLS, 2 SASL, 3 bind, 4 open).
  void LoginUntil(int last_step) {
    // The steps are cumulative and start from the first header, so a test calls this once. A
    // failed ASSERT here leaves only this helper, not the calling test.
    std::string out = stream_->TakeWritten();
    ASSERT_NE(std::string::npos, out.find("<stream:stream to=\"example.com\" xml:lang=\"en\" "
                                          "version=\"1.0\""))
        << out;
    stream_->ServerSend(std::string(kServerHeader) + kTlsFeatures);
    EXPECT_EQ("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>", stream_->TakeWritten());
    stream_->ServerSend("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_EQ("example.com", stream_->tls_domain());
    // The client writes its second stream header once TLS is up. A caller that stops at step 1
    // returns before that header is taken, so it is still among the written bytes.
    loop_.RunUntilIdle();
    if (last_step == 1) return;
    EXPECT_NE(std::string::npos, stream_->TakeWritten().find("<stream:stream"));
    stream_->ServerSend(std::string(kServerHeader) + kSaslFeatures);
    out = stream_->TakeWritten();
    // The payload is NUL, the 16 characters of the account, NUL, then the token. The length 18 (1
    // + 16 + 1) has to be given because a string built from the bare literal would end at its
    // first NUL.
    EXPECT_EQ("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-TEST-TOKEN\">" +
                  Base64Encode(std::string("\0user@example.com\0", 18) + kToken) + "</auth>",
              out);
    if (last_step == 2) return;
    stream_->ServerSend("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    EXPECT_NE(std::string::npos, stream_->TakeWritten().find("<stream:stream"));
    stream_->ServerSend(std::string(kServerHeader) + kBindFeatures);
    out = stream_->TakeWritten();
    std::unique_ptr<XmlElement> bind(XmlElement::ForStr(out));
    ASSERT_TRUE(bind) << out;
    EXPECT_EQ("zevodederi", bind->FirstElement()->TextNamed(QName(kNsBind, "resource")));
    // The client makes up the id at run time and matches the reply by it, so it is kept for tests
    // that stop at step 3 and answer the bind themselves.
    bind_id_ = bind->Attr(kQnId);
    if (last_step == 3) return;
    // The server binds a resource with a 7 added to the requested one, so a client that reported
    // its own request instead of the server's answer would fail the JID check.
    stream_->ServerSend("<iq type='result' id='" + bind_id_ +
                        "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                        "<jid>user@example.com/zevodederi7</jid></bind></iq>");
    std::unique_ptr<XmlElement> session(XmlElement::ForStr(stream_->TakeWritten()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->FirstNamed(QName(kNsSession, "session")));
    // The session request has an id of its own, which the result must echo; the client is open
    // only after this reply.
    stream_->ServerSend("<iq type='result' id='" + session->Attr(kQnId) + "'/>");
  }

  XmppEngine::Error ErrorOf(int* subcode) { return client_->GetError(subcode); }
  // Virtual so that a derived fixture can shorten the timeout. It is called from SetUp and not
  // from a constructor, where the override would not be reached.
  virtual int LoginTimeoutMs() const { return 30000; }

  // Declared before client_ and therefore destroyed after it, so the client and its timer still
  // have a loop while they are torn down.
  base::MessageLoop loop_;
  FakeAsyncStream* stream_ = nullptr;
  std::unique_ptr<XmppClient> client_;
  std::vector<int> states_;
  std::string bind_id_;
};

TEST_F(XmppClientTest, LogsInThroughTlsSaslBindAndSession) {
  EXPECT_EQ("xmpp.example.com", stream_->connected_to().host);
  EXPECT_EQ(5222, stream_->connected_to().port);
  LoginUntil(4);
  // The stream restarts after TLS and SASL report no extra states: the whole login is one OPENING.
  EXPECT_EQ((std::vector<int>{XmppEngine::STATE_START, XmppEngine::STATE_OPENING,
                              XmppEngine::STATE_OPEN}),
            states_);
  EXPECT_EQ("user@example.com/zevodederi7", client_->jid().Str());
  EXPECT_TRUE(client_->engine()->IsEncrypted());

  auto message = std::make_unique<XmlElement>(kQnMessage);
  message->SetAttr(kQnTo, "a@b.c");
  EXPECT_EQ(XMPP_RETURN_OK, client_->SendStanza(std::move(message)));
  EXPECT_EQ("<message to=\"a@b.c\"/>", stream_->TakeWritten());

  EXPECT_EQ(XMPP_RETURN_OK, client_->Disconnect());
  EXPECT_EQ("</stream:stream>", stream_->TakeWritten());
  // Checked without running the loop, since Disconnect closes before it returns.
  EXPECT_EQ(AsyncStream::STATE_CLOSED, stream_->state());
  EXPECT_EQ(XmppEngine::STATE_CLOSED, states_.back());
  int subcode = -1;
  EXPECT_EQ(XmppEngine::ERROR_NONE, ErrorOf(&subcode));
  EXPECT_EQ(XMPP_RETURN_BADSTATE, client_->SendStanza(std::make_unique<XmlElement>(kQnIq)));
  EXPECT_EQ(4u, states_.size());  // CLOSED once
}

// The log handler is a plain function and cannot capture, so the running test passes its vector
// through this global. While it is null, lines are dropped.
std::vector<std::string>* g_log_lines = nullptr;

bool CaptureLogLine(logging::LogSeverity, const char*, int, size_t, const std::string& line) {
  if (g_log_lines) g_log_lines->push_back(line);
  return true;
}

TEST_F(XmppClientTest, NeverLogsTheToken) {
  std::vector<std::string> lines;
  g_log_lines = &lines;
  // Raised before the login so that the most verbose traffic logging is covered too.
  logging::SetVlogLevel(5);
  logging::SetLogMessageHandler(&CaptureLogLine);
  LoginUntil(4);
  // The two pieces join to "<bad<", which is malformed XML, so the error path is logged as well as
  // the normal login.
  stream_->ServerSend("<bad");
  stream_->ServerSend("<");
  // The handler is removed before the pointer is cleared, and both before the checks, so that
  // failure output is not captured and nothing points at the local vector afterwards.
  logging::SetLogMessageHandler(nullptr);
  logging::SetVlogLevel(0);
  g_log_lines = nullptr;
  // Without this the loop below would pass on an empty log and prove nothing.
  EXPECT_FALSE(lines.empty());
  // The token also travels inside the base64 SASL payload, where a search for the plain text would
  // not find it, so both forms are looked for.
  const std::string encoded = Base64Encode(std::string("\0user@example.com\0", 18) + kToken);
  for (const auto& line : lines) {
    EXPECT_EQ(std::string::npos, line.find(kToken)) << line;
    EXPECT_EQ(std::string::npos, line.find(encoded)) << line;
  }
}

struct FailureCase {
  const char* name;
  int login_steps;  // how far the login gets before the server misbehaves
  std::string server_bytes;
  // A negative value leaves the connection up, while 0 is a clean close and differs from an error:
  // 104 must give ERROR_SOCKET with subcode 104, but 0 gives ERROR_CONNECTION_CLOSED with subcode
  // 0.
  int close_errno;  // >= 0: the server then closes the connection with this errno
  XmppEngine::Error error;
  int subcode;
  // An empty string is found in any output, so such a case checks nothing about the reply.
  const char* client_reply;  // expected in what the client writes last, or ""
};

class XmppClientFailureTest : public XmppClientTest,
                              public testing::WithParamInterface<FailureCase> {};

TEST_P(XmppClientFailureTest, ClosesWithErrorAndSubcode) {
  const FailureCase& c = GetParam();
  if (c.login_steps > 0) LoginUntil(c.login_steps);
  // Drops what the login wrote, so that the search at the end sees only the reaction to the
  // failure.
  stream_->TakeWritten();
  if (!c.server_bytes.empty()) stream_->ServerSend(c.server_bytes);
  if (c.close_errno >= 0) stream_->ServerClose(c.close_errno);
  loop_.RunUntilIdle();
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(XmppEngine::STATE_CLOSED, states_.back());
  EXPECT_EQ(AsyncStream::STATE_CLOSED, stream_->state());
  // Starts at -1, which no case expects, so a GetError that left the subcode unset would be
  // noticed even where 0 is expected.
  int subcode = -1;
  EXPECT_EQ(c.error, ErrorOf(&subcode));
  EXPECT_EQ(c.subcode, subcode);
  EXPECT_NE(std::string::npos, stream_->TakeWritten().find(c.client_reply));
  // The failure has already closed the client, so closing it again must be refused.
  EXPECT_EQ(XMPP_RETURN_BADSTATE, client_->Disconnect());
}

// Gives a std::string, so that the cases can join it to literals with +; two char arrays cannot be
// added.
std::string Header() { return kServerHeader; }

INSTANTIATE_TEST_SUITE_P(
    Cases, XmppClientFailureTest,
    testing::Values(
        FailureCase{"tls_not_offered", 0, Header() + kSaslFeatures, -1, XmppEngine::ERROR_TLS, 0,
                    "</stream:stream>"},
        FailureCase{"tls_refused", 0,
                    Header() + kTlsFeatures + "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
                    -1, XmppEngine::ERROR_TLS, 0, ""},
        FailureCase{"wrong_version", 0,
                    "<stream:stream xmlns='jabber:client' "
                    "xmlns:stream='http://etherx.jabber.org/streams' version='0.9'>",
                    -1, XmppEngine::ERROR_VERSION, 0, "unsupported-version"},
        FailureCase{"not_a_stream", 0, "<html>", -1, XmppEngine::ERROR_XML, 0, "invalid-namespace"},
        FailureCase{"no_acceptable_mechanism", 1,
                    Header() +
                        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                        "<mechanism>PLAIN</mechanism></mechanisms></stream:features>",
                    -1, XmppEngine::ERROR_AUTH, 0, "</stream:stream>"},
        FailureCase{"token_rejected", 2,
                    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                    "</failure>",
                    -1, XmppEngine::ERROR_UNAUTHORIZED, 10, ""},
        FailureCase{"stream_error", 4,
                    "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                    "</stream:error>",
                    -1, XmppEngine::ERROR_STREAM, 3, "</stream:stream>"},
        FailureCase{"malformed_xml", 4, "<message></iq>", -1, XmppEngine::ERROR_XML,
                    XmlParser::ERROR_SYNTAX, "not-well-formed"},
        FailureCase{"billion_laughs_at_start", 0,
                    "<?xml version='1.0'?><!DOCTYPE s [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;'>]>",
                    -1, XmppEngine::ERROR_XML, XmlParser::ERROR_DTD_REFUSED, "restricted-xml"},
        // During the login only the server speaks: a stanza over a bound is its fault.
        FailureCase{
            "oversized_stanza_during_login", 2,
            "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + std::string(600 * 1024, 'x'),
            -1, XmppEngine::ERROR_XML, XmlParser::ERROR_TOO_BIG, "policy-violation"},
        FailureCase{"too_deep_during_login", 1,
                    Header() + "<stream:features>" +
                        [] {
                          // Leaves 70 elements open and closes none: the bound of 64 levels must
                          // trip on the start tags, without waiting for the element to end.
                          std::string nested;
                          for (int i = 0; i < 70; ++i) nested += "<x>";
                          return nested;
                        }(),
                    -1, XmppEngine::ERROR_XML, XmlParser::ERROR_TOO_DEEP, "policy-violation"},
        FailureCase{"server_ends_stream", 4, "</stream:stream>", -1,
                    XmppEngine::ERROR_DOCUMENT_CLOSED, 0, "</stream:stream>"},
        FailureCase{"connection_reset", 4, "", 104, XmppEngine::ERROR_SOCKET, 104, ""},
        FailureCase{"clean_close", 2, "", 0, XmppEngine::ERROR_CONNECTION_CLOSED, 0, ""}),
    base::NameMember());

// The server's answer to the bind request needs its id, which is only known at run time.
TEST_F(XmppClientTest, BindErrorFailsLogin) {
  LoginUntil(3);
  // No loop turn follows, because the client handles the reply and closes within ServerSend.
  stream_->ServerSend("<iq type='error' id='" + bind_id_ + "'/>");
  int subcode = -1;
  EXPECT_EQ(XmppEngine::ERROR_BIND, ErrorOf(&subcode));
  EXPECT_EQ(XmppEngine::STATE_CLOSED, states_.back());
}

TEST_F(XmppClientTest, BoundJidMustBeFull) {
  LoginUntil(3);
  // The reply is of type result, so the only thing that can fail the login is the JID text, which
  // does not parse as a full JID.
  stream_->ServerSend("<iq type='result' id='" + bind_id_ +
                      "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>bad jid</jid></bind>"
                      "</iq>");
  int subcode = -1;
  EXPECT_EQ(XmppEngine::ERROR_BIND, ErrorOf(&subcode));
}

// Bytes that arrive on the plain stream behind <proceed/> were not protected by TLS: they
// must not be taken as the server's answer on the encrypted stream.
TEST_F(XmppClientTest, PlaintextAfterProceedIsDiscarded) {
  // The steps are written out instead of using LoginUntil, because the extra bytes must arrive in
  // the same ServerSend as the proceed element.
  stream_->TakeWritten();
  stream_->ServerSend(std::string(kServerHeader) + kTlsFeatures);
  stream_->TakeWritten();
  stream_->ServerSend(std::string("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>") +
                      kServerHeader + kSaslFeatures);
  loop_.RunUntilIdle();
  std::string out = stream_->TakeWritten();
  EXPECT_NE(std::string::npos, out.find("<stream:stream")) << out;
  // Had the client read the leftover mechanisms as the answer on the new stream, it would already
  // have sent its auth request.
  EXPECT_EQ(std::string::npos, out.find("<auth")) << out;
  // The real answer on the new stream is read normally.
  stream_->ServerSend(std::string(kServerHeader) + kSaslFeatures);
  EXPECT_NE(std::string::npos, stream_->TakeWritten().find("<auth"));
}

TEST_F(XmppClientTest, HandlerLevelsDispatchInOrderAndStopAtFirstTaker) {
  LoginUntil(4);
  std::vector<std::string> log;
  RecordingHandler peek("peek", true, &log);
  RecordingHandler all("all", true, &log);
  RecordingHandler type_declines("type1", false, &log);
  RecordingHandler type_takes("type2", true, &log);
  RecordingHandler type_late("type3", true, &log);
  RecordingHandler single("single", false, &log);
  XmppEngine* engine = client_->engine();
  // Registered in a different order from the levels, with HL_ALL first and HL_PEEK last, so the
  // result shows that the level decides and not the time of registration.
  engine->AddStanzaHandler(&all, XmppEngine::HL_ALL);
  engine->AddStanzaHandler(&type_declines, XmppEngine::HL_TYPE);
  engine->AddStanzaHandler(&type_takes, XmppEngine::HL_TYPE);
  engine->AddStanzaHandler(&type_late, XmppEngine::HL_TYPE);
  engine->AddStanzaHandler(&single, XmppEngine::HL_SINGLE);
  engine->AddStanzaHandler(&peek, XmppEngine::HL_PEEK);
  stream_->ServerSend("<iq type='result' id='a'/>");
  // Peek returns true yet does not stop the dispatch. Single and type1 decline, type2 takes the
  // stanza, and so type3 and the HL_ALL handler are not called.
  EXPECT_EQ((std::vector<std::string>{"peek:a", "single:a", "type1:a", "type2:a"}), log);

  // A handler that unregisters another while called: the removed one is skipped.
  log.clear();
  // The removal happens while the engine is walking the handlers of this very level. With type2
  // gone, type3 is next and takes the stanza.
  type_declines.on_stanza = [&] { engine->RemoveStanzaHandler(&type_takes); };
  stream_->ServerSend("<iq type='result' id='b'/>");
  EXPECT_EQ((std::vector<std::string>{"peek:b", "single:b", "type1:b", "type3:b"}), log);
  EXPECT_EQ("", stream_->TakeWritten());
  // The handlers are locals that die before the client, so the engine must not keep pointers to
  // them. type_takes was already removed by the hook.
  for (auto* h : {&peek, &all, &type_declines, &type_late, &single}) {
    engine->RemoveStanzaHandler(h);
  }
}

TEST_F(XmppClientTest, UnhandledRequestGetsServiceUnavailable) {
  LoginUntil(4);
  stream_->TakeWritten();
  stream_->ServerSend(
      "<iq type='get' id='q1' from='peer@example.com/x'><query xmlns='urn:x'/></iq>");
  std::unique_ptr<XmlElement> reply = ParseClientStanza(stream_->TakeWritten());
  ASSERT_TRUE(reply);
  EXPECT_EQ("error", reply->Attr(kQnType));
  EXPECT_EQ("q1", reply->Attr(kQnId));
  // The reply goes back to the sender: the from of the request becomes the to of the error.
  EXPECT_EQ("peer@example.com/x", reply->Attr(kQnTo));
  ASSERT_TRUE(reply->FirstNamed(kQnError));
  EXPECT_TRUE(reply->FirstNamed(kQnError)->FirstNamed(QName(kNsStanzas, "service-unavailable")));
  // Unhandled results and errors are not answered.
  stream_->ServerSend("<iq type='result' id='q2'/><message/>");
  EXPECT_EQ("", stream_->TakeWritten());
  // A ping nobody took is answered by the connection itself.
  stream_->ServerSend(
      "<iq type='get' id='p1' from='directory.example.com'><ping xmlns='urn:xmpp:ping'/></iq>");
  std::unique_ptr<XmlElement> pong = ParseClientStanza(stream_->TakeWritten());
  ASSERT_TRUE(pong);
  EXPECT_EQ("result", pong->Attr(kQnType));
  EXPECT_EQ("p1", pong->Attr(kQnId));
  EXPECT_EQ("directory.example.com", pong->Attr(kQnTo));
  // A ping result is empty; the request's child is not copied into it.
  EXPECT_FALSE(pong->FirstElement());
}

// Builds a balanced chain: a depth of 2 gives "<x><x></x></x>". The tags are closed so that the
// XML is well formed and only the depth is at fault.
std::string DeepElement(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<x>";
    close += "</x>";
  }
  return open + close;
}

// Once logged in, stanzas come from other accounts through the server: one that breaks a
// bound costs its sender that stanza (and a request gets an error), never our stream.
TEST_F(XmppClientTest, StanzaOverABoundFromAPeerIsDroppedAndTheStreamGoesOn) {
  LoginUntil(4);
  std::vector<std::string> seen;
  RecordingHandler taker("t", true, &seen);
  client_->engine()->AddStanzaHandler(&taker, XmppEngine::HL_TYPE);
  stream_->TakeWritten();
  logging::ScopedLogCapture log;
  struct Case {
    std::string stanza;
    bool answered;  // a request: the sender gets policy-violation
  } cases[] = {
      {"<iq type='get' id='deep' from='evil@example.com/x'>" + DeepElement(70) + "</iq>", true},
      {"<iq type='set' id='big' from='evil@example.com/x'><q>" + std::string(600 * 1024, 'x') +
           "</q></iq>",
       true},
      {"<iq type='result' id='deep-result' from='evil@example.com/x'>" + DeepElement(70) + "</iq>",
       false},
      {"<message from='evil@example.com/x&#10;[forged]'><body>" + DeepElement(63) +
           "</body></message>",
       false},
  };
  for (const Case& c : cases) {
    // Each case goes over a bound in its own way: 70 levels inside an iq, 600 * 1024 = 614400
    // bytes of text against 524288, and a message whose body and 63 nested elements make 65 levels
    // with the stanza itself, one above 64.
    stream_->ServerSend(c.stanza);
    std::string written = stream_->TakeWritten();
    if (!c.answered) {
      EXPECT_EQ("", written) << c.stanza.substr(0, 80);
      continue;
    }
    std::unique_ptr<XmlElement> reply = ParseClientStanza(written);
    ASSERT_TRUE(reply) << written;
    EXPECT_EQ("error", reply->Attr(kQnType));
    EXPECT_EQ("evil@example.com/x", reply->Attr(kQnTo));
    // Cuts the id out of the request text. For the first case "id='" is at 15 and "' from" at 23,
    // so 23 - 15 - 4 = 4 characters from position 19 give "deep".
    EXPECT_EQ(c.stanza.substr(c.stanza.find("id='") + 4,
                              c.stanza.find("' from") - c.stanza.find("id='") - 4),
              reply->Attr(kQnId));
    const XmlElement* error = reply->FirstNamed(kQnError);
    ASSERT_TRUE(error);
    EXPECT_EQ("modify", error->Attr(QName("", "type")));
    EXPECT_TRUE(error->FirstNamed(QName(kNsStanzas, "policy-violation")));
    EXPECT_LT(written.size(), 400u);  // the reply does not echo the stanza
  }
  // A stanza over a bound is dropped before dispatch, so not even its beginning reaches a handler.
  EXPECT_TRUE(seen.empty());
  // Logged once each, with the sender, on one line.
  EXPECT_EQ(4, log.Count("Dropped a stanza from evil@example.com/x"));
  // The sender's address holds a line feed, written as a character reference. It is logged as a
  // question mark, so a peer cannot start a log line of its own.
  EXPECT_EQ(1, log.Count("evil@example.com/x?[forged]: elements nested deeper than 64"));
  EXPECT_EQ(1, log.Count(": larger than 524288 bytes"));
  EXPECT_EQ(4, client_->engine()->skipped_stanzas());

  // Shows that the parser is back at stanza level after the drops: the next stanza is complete and
  // reaches the handler.
  stream_->ServerSend("<iq type='result' id='next'/>");
  EXPECT_EQ((std::vector<std::string>{"t:next"}), seen);
  EXPECT_EQ(XmppEngine::STATE_OPEN, states_.back());
  client_->engine()->RemoveStanzaHandler(&taker);
}

TEST_F(XmppClientTest, DisconnectFromInsideHandlerStopsDispatch) {
  LoginUntil(4);
  std::vector<std::string> log;
  RecordingHandler first("first", false, &log);
  RecordingHandler second("second", true, &log);
  // Closes the client while the engine is still dispatching to its handlers and has a second
  // stanza waiting in the same read.
  first.on_stanza = [&] { client_->Disconnect(); };
  client_->engine()->AddStanzaHandler(&first, XmppEngine::HL_TYPE);
  client_->engine()->AddStanzaHandler(&second, XmppEngine::HL_TYPE);
  stream_->ServerSend("<iq type='result' id='x'/><iq type='result' id='y'/>");
  // The first handler declined x, so the second would normally be offered it; the disconnect stops
  // that, and y is not dispatched at all.
  EXPECT_EQ((std::vector<std::string>{"first:x"}), log);
  EXPECT_EQ(XmppEngine::STATE_CLOSED, states_.back());
}

TEST_F(XmppClientTest, StanzasSplitAcrossReadsAreReassembled) {
  LoginUntil(4);
  std::vector<std::string> log;
  RecordingHandler taker("t", true, &log);
  client_->engine()->AddStanzaHandler(&taker, XmppEngine::HL_TYPE);
  const std::string bytes = "<iq type='result' id='1'/> <iq type='result' id='2'><x/></iq>";
  // One byte per read puts a cut at every position, including inside tags and attribute values and
  // at the blank between the stanzas, which must not count as a stanza.
  for (char c : bytes) stream_->ServerSend(std::string(1, c));
  EXPECT_EQ((std::vector<std::string>{"t:1", "t:2"}), log);
  client_->engine()->RemoveStanzaHandler(&taker);
}

// A client for |user|@example.com on |stream|, started, recording its states; the loop has
// not run yet.
struct StartedClient {
  // The callback captures this object, so it must stay where it was built. The server address and
  // login timeout keep their defaults.
  StartedClient(const std::string& user, std::unique_ptr<FakeAsyncStream> stream) {
    XmppClientSettings settings;
    settings.user = user;
    settings.host = "example.com";
    client.set_state_callback([this](XmppEngine::State s) { states.push_back(s); });
    client.Connect(settings, "", std::move(stream), std::make_unique<TestPreAuth>("X"));
    client.Start();
  }

  std::vector<int> states;  // outlives the client, which may report a last state
  XmppClient client;
};

TEST(XmppClientStartTest, ConnectFailureAndMissingUserCloseWithErrors) {
  base::MessageLoop loop;
  struct Case {
    std::string user;
    int connect_errno;
    XmppEngine::Error error;
    int subcode;
  } cases[] = {
      {"user", 111, XmppEngine::ERROR_SOCKET, 111},
      {"", 0, XmppEngine::ERROR_MISSING_USERNAME, 0},
  };
  for (const Case& c : cases) {
    auto stream = std::make_unique<FakeAsyncStream>();
    // An errno of 0 lets the connection succeed, so the second case can fail only because of the
    // missing user.
    stream->set_fail_connect(c.connect_errno);
    StartedClient started(c.user, std::move(stream));
    loop.RunUntilIdle();
    ASSERT_FALSE(started.states.empty());
    EXPECT_EQ(XmppEngine::STATE_CLOSED, started.states.back());
    int subcode = -1;
    EXPECT_EQ(c.error, started.client.GetError(&subcode));
    EXPECT_EQ(c.subcode, subcode);
  }
}

TEST(XmppClientStartTest, DisconnectBeforeTheLoopRunsClosesOnce) {
  base::MessageLoop loop;
  auto stream = std::make_unique<FakeAsyncStream>();
  FakeAsyncStream* raw = stream.get();
  StartedClient started("user", std::move(stream));
  // Start has queued its task but the loop has not run it. The task must then find the client
  // closed and do nothing when the loop runs it below.
  EXPECT_EQ(XMPP_RETURN_OK, started.client.Disconnect());
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{XmppEngine::STATE_START, XmppEngine::STATE_CLOSED}), started.states);
  // Not even a stream header or closing tag goes out, because the stream was never connected.
  EXPECT_EQ("", raw->all_written());
}

class XmppClientLoginTimeoutTest : public XmppClientTest {
 protected:
  int LoginTimeoutMs() const override { return 50; }
  // Runs the loop in real time, unlike RunUntilIdle, which does not wait for timers that are not
  // yet due. The local timer outlives the run because Run returns only after the quit.
  void RunFor(int ms) {
    base::OneShotTimer stop;
    stop.Start(base::TimeDelta::FromMilliseconds(ms), base::Closure([this] { loop_.Quit(); }));
    loop_.Run();
  }
};

// A server that accepts the connection but stalls in the login must not leave the client
// connecting for ever.
TEST_F(XmppClientLoginTimeoutTest, StalledLoginFailsWithTimeout) {
  LoginUntil(2);  // the server never answers the SASL request
  // Four times the 50 ms login timeout, which leaves slack on a slow machine.
  RunFor(200);
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(XmppEngine::STATE_CLOSED, states_.back());
  int subcode = -1;
  EXPECT_EQ(XmppEngine::ERROR_NETWORK_TIMEOUT, ErrorOf(&subcode));
}

// Once open, the login timer is gone: the connection stays up.
TEST_F(XmppClientLoginTimeoutTest, FinishedLoginIsNotCutOff) {
  LoginUntil(4);
  // Waits well past the 50 ms limit, so a login timer still running after the open state would
  // have fired and closed the client.
  RunFor(200);
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(XmppEngine::STATE_OPEN, states_.back());
}

}  // namespace
}  // namespace xmpp
