/*
 * Tests the strategy by playing the server over an in-memory stream. The fixture's stream factory
 * keeps the login settings and a raw pointer to the newest stream; ServerLogin then feeds the
 * server's side of TLS, SASL and bind into it, and recording listeners show what the strategy
 * reported and in which order. Most work happens inside ServerSend and ServerClose, while
 * connecting, the TLS handshake and the deletion of closed clients need a turn of the loop. Two
 * tests do without the fixture: one runs on a real network thread, and one expects the process to
 * die.
 */
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/waitable_event.h"
#include "duvazedi/jingle_glue/jingle_thread.h"
#include "xmpp/constants.h"
#include "xmpp/testing/fake_async_stream.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine.h"

namespace duvazedi {
namespace {

// Sent three times in a full login, as XMPP starts a new stream after TLS and again after SASL.
// The stream element stays open because the whole session is its content.
const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com' "
    "version='1.0'>";

// The log handler is a plain function and cannot capture the fixture, so it finds the lines
// through this pointer. Null while no fixture is alive.
std::vector<std::string>* g_log_lines = nullptr;

// Keeps the text after the log prefix, which ends at |start|, without its line break, so tests can
// compare whole messages. Returning false leaves the line to the normal log output.
bool CaptureLogLine(logging::LogSeverity, const char*, int, size_t start, const std::string& line) {
  if (!g_log_lines) return false;
  std::string message = line.substr(start);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  g_log_lines->push_back(message);
  return false;
}

// Writes down each call as "name:state0" or "name:stanza id". Several listeners can share one log,
// which then shows the order between them. |takes| is the answer to each stanza.
class RecordingListener : public SignalStrategy::Listener {
 public:
  RecordingListener(const char* name, bool takes, std::vector<std::string>* log)
      : name_(name), takes_(takes), log_(log) {}
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    // The numbers come from the State enum: 0 is CONNECTING, 1 is CONNECTED and 2 is DISCONNECTED.
    log_->push_back(std::string(name_) + ":state" + std::to_string(state));
  }
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override {
    log_->push_back(std::string(name_) + ":" + stanza->Attr(xmpp::kQnId));
    return takes_;
  }

 private:
  const char* name_;
  bool takes_;
  std::vector<std::string>* log_;
};

class XmppSignalStrategyTest : public testing::Test {
 protected:
  // The thread is null because the test's own loop_ serves as the network thread.
  XmppSignalStrategyTest() {
    SignalingSettings settings;
    settings.xmpp_host = "xmpp.example.com";
    settings.xmpp_port = 5222;
    settings.auth_namespace = "http://auth.example.com/vorm/protocol/auth";
    strategy_ = std::make_unique<XmppSignalStrategy>(
        nullptr, "user@example.com", "tok", "oauth2", settings,
        [this](const xmpp::XmppClientSettings& login) {
          // Runs inside each Connect, so after a reconnect login_ and stream_ belong to the new
          // connection. The stream itself is handed over to the client, and stream_ must not be
          // used once that client is deleted.
          login_ = login;
          auto stream = std::make_unique<xmpp::FakeAsyncStream>();
          stream_ = stream.get();
          return stream;
        });
    g_log_lines = &log_lines_;
    logging::SetLogMessageHandler(&CaptureLogLine);
  }
  ~XmppSignalStrategyTest() override {
    // Must come before the members are destroyed: log_lines_ goes before strategy_, and a strategy
    // that is still connected logs its close while it is being destroyed.
    logging::SetLogMessageHandler(nullptr);
    g_log_lines = nullptr;
  }

  // Plays the server through TLS, SASL and bind; |mechanisms| is what it offers.
  // |sasl_answer| ends the login there when it is not success.
  void ServerLogin(
      const std::string& mechanisms,
      const std::string& sasl_answer = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") {
    // Lets the stream connect, so that the client is ready for the server's header.
    loop_.RunUntilIdle();
    stream_->ServerSend(std::string(kServerHeader) +
                        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                        "</stream:features>");
    stream_->ServerSend("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // The TLS handshake finishes on this turn, and the client then opens its second stream.
    loop_.RunUntilIdle();
    // Throws away what was written so far, so auth_sent_ holds only the client's reaction to the
    // mechanisms.
    stream_->TakeWritten();
    stream_->ServerSend(std::string(kServerHeader) +
                        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                        mechanisms + "</mechanisms></stream:features>");
    auth_sent_ = stream_->TakeWritten();
    // The client closes by itself when no offered mechanism suits it. The stream can still be
    // asked for its state, since the closed client is deleted only when the loop runs again.
    if (stream_->state() == xmpp::AsyncStream::STATE_CLOSED) return;
    stream_->ServerSend(sasl_answer);
    if (stream_->state() == xmpp::AsyncStream::STATE_CLOSED) return;
    stream_->ServerSend(std::string(kServerHeader) +
                        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                        "</stream:features>");
    std::string bind = stream_->TakeWritten();
    // The bind result must carry the id of the client's request. The 4 skips the characters id="
    // so that the value up to the next quote is left.
    size_t id_at = bind.find("id=\"") + 4;
    std::string id = bind.substr(id_at, bind.find('"', id_at) - id_at);
    stream_->ServerSend("<iq type='result' id='" + id +
                        "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                        "<jid>user@example.com/zevodederi5A</jid></bind></iq>");
  }

  // Declared first so that it is destroyed last: a strategy that closes in its destructor still
  // posts a task to the current loop.
  base::MessageLoop loop_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  xmpp::FakeAsyncStream* stream_ = nullptr;
  xmpp::XmppClientSettings login_;
  std::string auth_sent_;
  std::vector<std::string> log_lines_;
};

// Follows one connection from the login settings to the close, with a stanza sent in between.
TEST_F(XmppSignalStrategyTest, ConnectsWithTheTokenLogin) {
  std::vector<std::string> log;
  RecordingListener listener("l", false, &log);
  strategy_->AddListener(&listener);
  EXPECT_EQ(SignalStrategy::DISCONNECTED, strategy_->GetState());
  strategy_->Connect();
  EXPECT_EQ("user", login_.user);
  EXPECT_EQ("example.com", login_.host);
  EXPECT_EQ("zevodederi", login_.resource);
  EXPECT_EQ(xmpp::TLS_REQUIRED, login_.use_tls);
  EXPECT_EQ("xmpp.example.com", login_.server.host);
  EXPECT_EQ(5222, login_.server.port);
  // The token travels in auth_cookie, so the password stays unset.
  EXPECT_EQ("", login_.password);

  ServerLogin("<mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism>");
  // PLAIN was offered first, yet the mechanism for the token's service is the one used.
  EXPECT_NE(std::string::npos, auth_sent_.find("mechanism=\"X-OAUTH2\"")) << auth_sent_;
  EXPECT_NE(std::string::npos, auth_sent_.find("auth:service=\"oauth2\"")) << auth_sent_;
  EXPECT_EQ(SignalStrategy::CONNECTED, strategy_->GetState());
  // This is the address the server granted in its bind answer, which differs from the resource
  // that was asked for.
  EXPECT_EQ("user@example.com/zevodederi5A", strategy_->GetLocalJid());
  EXPECT_FALSE(strategy_->GetNextId().empty());
  // Each call uses up an id, so two calls in a row differ.
  EXPECT_NE(strategy_->GetNextId(), strategy_->GetNextId());
  EXPECT_EQ((std::vector<std::string>{"l:state0", "l:state1"}), log);

  auto iq = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq);
  iq->SetAttr(xmpp::kQnType, "get");
  // Empties the record of the login, so the next read shows the stanza alone.
  stream_->TakeWritten();
  EXPECT_TRUE(strategy_->SendStanza(std::move(iq)));
  EXPECT_EQ("<iq type=\"get\"/>", stream_->TakeWritten());

  strategy_->Disconnect();
  EXPECT_EQ(SignalStrategy::DISCONNECTED, strategy_->GetState());
  // The strategy has let go of the client already, although the client itself still exists until
  // the loop runs.
  EXPECT_EQ("", strategy_->GetNextId());
  // The strategy's destructor insists that no listener is left, and this one dies at the end of
  // the test.
  strategy_->RemoveListener(&listener);
  loop_.RunUntilIdle();  // the closed client is deleted on a later turn
}

TEST_F(XmppSignalStrategyTest, ConnectTwiceAndDisconnectWhileDisconnected) {
  std::vector<std::string> log;
  RecordingListener listener("l", false, &log);
  strategy_->AddListener(&listener);
  // Without a client there is nothing to close, so nothing is reported.
  strategy_->Disconnect();
  EXPECT_TRUE(log.empty());
  strategy_->Connect();
  strategy_->Connect();
  // The second Connect closes the first connection before it starts its own, hence the 2 between
  // the two 0s.
  EXPECT_EQ((std::vector<std::string>{"l:state0", "l:state2", "l:state0"}), log);
  strategy_->Disconnect();
  strategy_->Disconnect();
  // The first Disconnect adds the fourth entry, and the second adds none.
  EXPECT_EQ(4u, log.size());
  strategy_->RemoveListener(&listener);
  loop_.RunUntilIdle();
}

TEST_F(XmppSignalStrategyTest, StanzasGoToListenersUntilOneTakesThem) {
  std::vector<std::string> log;
  RecordingListener first("a", false, &log);
  RecordingListener second("b", true, &log);
  RecordingListener third("c", true, &log);
  strategy_->Connect();
  ServerLogin("<mechanism>X-OAUTH2</mechanism>");
  ASSERT_EQ(SignalStrategy::CONNECTED, strategy_->GetState());

  // Nobody listening: not handled, so the engine answers the request itself.
  stream_->TakeWritten();
  stream_->ServerSend("<iq type='get' id='n1' from='peer@example.com/x'/>");
  EXPECT_NE(std::string::npos, stream_->TakeWritten().find("service-unavailable"));

  strategy_->AddListener(&first);
  strategy_->AddListener(&second);
  strategy_->AddListener(&third);
  stream_->ServerSend("<iq type='set' id='s1' from='peer@example.com/x'/>");
  // "b" takes the stanza, so "c" is not asked, though it would take it as well.
  EXPECT_EQ((std::vector<std::string>{"a:s1", "b:s1"}), log);
  // A taken request gets no automatic answer; replying is up to the listener.
  EXPECT_EQ("", stream_->TakeWritten());
  // The strategy is still connected here. With the listeners gone, the close during teardown calls
  // none of them.
  strategy_->RemoveListener(&first);
  strategy_->RemoveListener(&second);
  strategy_->RemoveListener(&third);
}

TEST_F(XmppSignalStrategyTest, MechanismNotOfferedFailsTheLogin) {
  std::vector<std::string> log;
  RecordingListener listener("l", false, &log);
  strategy_->AddListener(&listener);
  strategy_->Connect();
  // Neither of the offered mechanisms is X-OAUTH2, and the client must not fall back to another
  // one.
  ServerLogin("<mechanism>PLAIN</mechanism><mechanism>X-ZADEZI-TOKEN</mechanism>");
  // The login has to end before the token is sent in any form.
  EXPECT_EQ(std::string::npos, auth_sent_.find("<auth")) << auth_sent_;
  EXPECT_EQ(SignalStrategy::DISCONNECTED, strategy_->GetState());
  // State 1 is missing: the attempt went from CONNECTING straight to DISCONNECTED.
  EXPECT_EQ((std::vector<std::string>{"l:state0", "l:state2"}), log);
  bool logged = false;
  for (const auto& line : log_lines_) {
    // The same failure is expected as ERROR_AUTH in the table of close reasons below.
    logged |= line == "XMPP connection was closed: error=6, subcode=0";
  }
  EXPECT_TRUE(logged);
  strategy_->RemoveListener(&listener);
}

TEST_F(XmppSignalStrategyTest, SendWithoutConnectionIsDropped) {
  auto iq = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq);
  // Refused with false and a log line; the stanza is dropped rather than kept for a later
  // connection.
  EXPECT_FALSE(strategy_->SendStanza(std::move(iq)));
  bool logged = false;
  for (const auto& line : log_lines_) {
    logged |= line == "Dropping signalling message because XMPP connection has been terminated.";
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ("", strategy_->GetNextId());
}

TEST_F(XmppSignalStrategyTest, ServerCloseEndsAsDisconnected) {
  strategy_->Connect();
  ServerLogin("<mechanism>X-OAUTH2</mechanism>");
  ASSERT_EQ(SignalStrategy::CONNECTED, strategy_->GetState());
  // The close is handled within this call, so the state can be checked without running the loop.
  stream_->ServerClose(104);
  EXPECT_EQ(SignalStrategy::DISCONNECTED, strategy_->GetState());
  EXPECT_FALSE(strategy_->SendStanza(std::make_unique<xmpp::XmlElement>(xmpp::kQnIq)));
  loop_.RunUntilIdle();
}

// With more servers, each connection that fails or is lost moves on to the next one, round
// the list; one closed on purpose stays with its server.
TEST_F(XmppSignalStrategyTest, ALostOrFailedServerGivesWayToTheNextOne) {
  SignalingSettings settings;
  settings.xmpp_host = "a.example.com";
  settings.xmpp_port = 5222;
  // With xmpp_host these make three servers, at index 0, 1 and 2.
  settings.other_servers = {{"b.example.com", 5223}, {"c.example.com", 5224}};
  std::vector<std::string> servers;
  XmppSignalStrategy strategy(
      nullptr, "user@example.com", "tok", "oauth2", settings,
      [&](const xmpp::XmppClientSettings& login) {
        // Records the server of each attempt as the factory is called, once per Connect.
        servers.push_back(login.server.host + ":" + std::to_string(login.server.port));
        auto stream = std::make_unique<xmpp::FakeAsyncStream>();
        stream_ = stream.get();
        return stream;
      });
  strategy.Connect();
  loop_.RunUntilIdle();
  // The login had not completed, which makes no difference: a nonzero error is enough to move the
  // count from 0 to 1, so "b" is next.
  stream_->ServerClose(104);  // lost
  strategy.Connect();
  loop_.RunUntilIdle();
  // Closes with error 0, so the count stays at 1 and "b" is used again.
  strategy.Disconnect();  // on purpose
  strategy.Connect();
  loop_.RunUntilIdle();
  // Moves the count from 1 to 2, which selects "c".
  stream_->ServerClose(111);  // refused
  strategy.Connect();
  loop_.RunUntilIdle();
  strategy.Disconnect();
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"a.example.com:5222", "b.example.com:5223",
                                      "b.example.com:5223", "c.example.com:5224"}),
            servers);
  std::vector<std::pair<std::string, int>> parsed;
  EXPECT_TRUE(SignalingSettings::ParseServerList("127.0.0.1:1,[::1]:2", &parsed));
  EXPECT_EQ(2u, parsed.size());
  // One entry without a port makes the whole list fail, even though the first entry is good. The
  // brackets in the list above keep an IPv6 address apart from its port.
  EXPECT_FALSE(SignalingSettings::ParseServerList("127.0.0.1:1,nowhere", &parsed));
}

// Remembers the close reason each DISCONNECTED came with.
class ReasonListener : public SignalStrategy::Listener {
 public:
  explicit ReasonListener(SignalStrategy* strategy) : strategy_(strategy) {}
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    // Read during the notification, which works because the strategy stores the reason before it
    // announces the state. A later Connect would clear it.
    if (state == SignalStrategy::DISCONNECTED) reasons.push_back(strategy_->GetCloseReason());
  }
  std::vector<SignalStrategy::CloseReason> reasons;

 private:
  SignalStrategy* strategy_;
};

TEST_F(XmppSignalStrategyTest, EachWayTheConnectionEndsHasItsReason) {
  using Kind = SignalStrategy::CloseKind;
  // Each case is run after Connect: |end| brings the connection down, and the rest is the reason
  // expected. A subcode of -1 means that it is not checked.
  const struct {
    const char* name;
    std::function<void()> end;
    Kind kind;
    int error;
    int subcode;
  } kCases[] = {
      {"server not reached",
       [this] {
         // Set after Connect but still in time, because the stream connects only when the loop
         // runs.
         stream_->set_fail_connect(ECONNREFUSED);
         loop_.RunUntilIdle();
       },
       Kind::kUnreachable, xmpp::XmppEngine::ERROR_SOCKET, ECONNREFUSED},
      {"TLS fails",
       [this] {
         // Only the handshake fails; the stream connects and the server agrees to TLS as usual.
         stream_->set_fail_tls(true);
         loop_.RunUntilIdle();
         stream_->ServerSend(std::string(kServerHeader) +
                             "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                             "</stream:features>");
         stream_->ServerSend("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
       },
       Kind::kTls, xmpp::XmppEngine::ERROR_TLS, -1},
      {"token refused",
       [this] {
         ServerLogin("<mechanism>X-OAUTH2</mechanism>",
                     "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                     "</failure>");
       },
       Kind::kRefusedToken, xmpp::XmppEngine::ERROR_UNAUTHORIZED, -1},
      {"no mechanism in common", [this] { ServerLogin("<mechanism>PLAIN</mechanism>"); },
       Kind::kEngine, xmpp::XmppEngine::ERROR_AUTH, -1},
      {"lost after sign-in",
       [this] {
         // Signing in first is what makes the socket error below an engine error instead of an
         // unreachable server.
         ServerLogin("<mechanism>X-OAUTH2</mechanism>");
         stream_->ServerClose(ECONNRESET);
       },
       Kind::kEngine, xmpp::XmppEngine::ERROR_SOCKET, ECONNRESET},
      {"closed by us",
       [this] {
         ServerLogin("<mechanism>X-OAUTH2</mechanism>");
         // The only case that closes without an error.
         strategy_->Disconnect();
       },
       Kind::kDisconnected, xmpp::XmppEngine::ERROR_NONE, 0},
  };
  // One strategy goes through all the cases, so each also checks that nothing is left over from
  // the one before.
  for (const auto& c : kCases) {
    ReasonListener listener(strategy_.get());
    strategy_->AddListener(&listener);
    strategy_->Connect();
    // The reason of the previous case must be gone as soon as a new attempt starts.
    EXPECT_EQ(Kind::kNone, strategy_->GetCloseReason().kind) << c.name;
    c.end();
    // Exactly one DISCONNECTED per case. It is an ASSERT because the lines below read the first
    // element.
    ASSERT_EQ(1u, listener.reasons.size()) << c.name;
    EXPECT_EQ(c.kind, listener.reasons[0].kind) << c.name;
    EXPECT_EQ(c.error, listener.reasons[0].error) << c.name;
    if (c.subcode >= 0) {
      EXPECT_EQ(c.subcode, listener.reasons[0].subcode) << c.name;
    }
    strategy_->RemoveListener(&listener);
    // Deletes the closed client and its posted task before the next case connects.
    loop_.RunUntilIdle();
  }
}

// Owners react to state changes by calling back into the strategy: disconnecting when it
// connects, reconnecting when it drops.
class ReactingListener : public SignalStrategy::Listener {
 public:
  explicit ReactingListener(SignalStrategy* strategy) : strategy_(strategy) {}
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    states.push_back(state);
    if (state == SignalStrategy::CONNECTED) strategy_->Disconnect();
    // The count goes down only on DISCONNECTED. Starting from 1, the first drop reconnects and the
    // next one does not, which keeps the test from reconnecting without end.
    if (state == SignalStrategy::DISCONNECTED && reconnects_left-- > 0) strategy_->Connect();
  }
  std::vector<int> states;
  int reconnects_left = 1;

 private:
  SignalStrategy* strategy_;
};

// Covers the re-entrant path, in which a client is closed and replaced while its own callback is
// still running.
TEST_F(XmppSignalStrategyTest, ListenerMayDisconnectAndReconnectFromItsCallbacks) {
  ReactingListener listener(strategy_.get());
  strategy_->AddListener(&listener);
  strategy_->Connect();
  // The bind answer at the end of this call sets off the chain: CONNECTED, Disconnect,
  // DISCONNECTED, Connect. When it returns, stream_ is already the second stream.
  ServerLogin("<mechanism>X-OAUTH2</mechanism>");
  EXPECT_EQ((std::vector<int>{SignalStrategy::CONNECTING, SignalStrategy::CONNECTED,
                              SignalStrategy::DISCONNECTED, SignalStrategy::CONNECTING}),
            listener.states);
  EXPECT_EQ(SignalStrategy::CONNECTING, strategy_->GetState());
  loop_.RunUntilIdle();  // the new connection proceeds; the old client goes away
  // This is the new stream. It has connected, but no server has answered on it, so the strategy
  // stays at CONNECTING.
  EXPECT_EQ(xmpp::AsyncStream::STATE_OPEN, stream_->state());
  strategy_->RemoveListener(&listener);
}

// What a server answers to each client step of the token login (TLS, SASL, bind).
// |all_written| is everything the client wrote so far; its stream headers say which
// stream this is.
std::string ServerAnswer(const std::string& written, const std::string& all_written) {
  // Checked first, since a stream header asks for features whatever else was written with it.
  if (written.find("<stream:stream") != std::string::npos) {
    size_t streams = 0;
    for (size_t at = all_written.find("<stream:stream"); at != std::string::npos;
         at = all_written.find("<stream:stream", at + 1)) {
      ++streams;
    }
    const char* features[] = {
        "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
        "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>X-OAUTH2</mechanism>"
        "</mechanisms>",
        "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"};
    // The first stream offers TLS, the second the mechanisms and the third bind; a count of 2
    // gives index 1, the mechanisms. The remainder keeps the index within the array.
    return std::string(kServerHeader) + "<stream:features>" + features[(streams - 1) % 3] +
           "</stream:features>";
  }
  if (written.find("<starttls") == 0) return "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
  if (written.find("<auth") == 0) return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
  if (written.find("urn:ietf:params:xml:ns:xmpp-bind") != std::string::npos) {
    size_t at = written.find("id=\"") + 4;
    // Repeats the id of the bind request, which the client needs to match the result to it.
    return "<iq type='result' id='" + written.substr(at, written.find('"', at) - at) +
           "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
           "<jid>user@example.com/zevodederi1</jid></bind></iq>";
  }
  // Anything else gets no answer, and the caller takes an empty string to mean that.
  return std::string();
}

// On the real network thread: other threads only post to it, and learn of the connection
// through a listener that signals an event.
TEST(XmppSignalStrategyThreadTest, RunsOnTheNetworkThread) {
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  // Both events stay signalled once set and start unset, so a signal that comes before the wait is
  // not lost.
  base::WaitableEvent connected(true, false);
  base::WaitableEvent done(true, false);
  // Called on the network thread; it only wakes the test thread and leaves the strategy alone.
  class Signaller : public SignalStrategy::Listener {
   public:
    explicit Signaller(base::WaitableEvent* event) : event_(event) {}
    void OnSignalStrategyStateChange(SignalStrategy::State state) override {
      if (state == SignalStrategy::CONNECTED) event_->Signal();
    }
    base::WaitableEvent* event_;
  };
  // Declared here so both tasks can reach it, but created and destroyed on the network thread. The
  // tasks use these locals by reference, so the test waits for them before it goes on.
  std::unique_ptr<XmppSignalStrategy> strategy;
  xmpp::FakeAsyncStream* stream = nullptr;
  Signaller signaller(&connected);
  thread.message_loop_proxy()->PostTask("duvazedi::XmppSignalStrategyThreadTest::Connect", [&] {
    SignalingSettings settings;
    settings.xmpp_host = "xmpp.example.com";
    strategy = std::make_unique<XmppSignalStrategy>(
        &thread, "user@example.com", "tok", "oauth2", settings,
        [&stream](const xmpp::XmppClientSettings&) {
          auto fake = std::make_unique<xmpp::FakeAsyncStream>();
          stream = fake.get();
          // The server answers each client step on a later turn, as from a socket.
          stream->set_write_observer([&stream](const std::string& written) {
            std::string answer = ServerAnswer(written, stream->all_written());
            if (answer.empty()) return;
            // Answering at once would call into the client while it is still writing. The answer
            // is copied into the task because the local string is gone by then.
            base::MessageLoop::current()->PostTask(
                "duvazedi::XmppSignalStrategyThreadTest::Answer",
                [&stream, answer] { stream->ServerSend(answer); });
          });
          return fake;
        });
    strategy->AddListener(&signaller);
    strategy->Connect();
  });
  // The time limit turns a login that hangs into a failed expectation.
  EXPECT_TRUE(connected.TimedWait(base::TimeDelta::FromSeconds(10)));
  std::string jid;
  thread.message_loop_proxy()->PostTask("duvazedi::XmppSignalStrategyThreadTest::Stop", [&] {
    jid = strategy->GetLocalJid();
    // Removed before the reset, because the strategy's destructor does not accept listeners that
    // are left.
    strategy->RemoveListener(&signaller);
    strategy.reset();
    // Signalled last, so jid is written and the strategy is gone before the test thread continues.
    done.Signal();
  });
  EXPECT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(10)));
  thread.Stop();
  EXPECT_EQ("user@example.com/zevodederi1", jid);
}

// The block runs in a child process, which must die at the second AddListener with the CHECK
// message.
TEST(XmppSignalStrategyDeathTest, ListenerAddedTwiceIsAProgrammingError) {
  EXPECT_DEATH(
      {
        XmppSignalStrategy strategy(nullptr, "u@d", "t", "s");
        SignalStrategy::Listener listener;
        strategy.AddListener(&listener);
        strategy.AddListener(&listener);
      },
      "Check failed");
}

}  // namespace
}  // namespace duvazedi
