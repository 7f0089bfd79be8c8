// A host (ZevodederiHost with the Jingle session manager over loopback libnice agents)
// signed in to a real Prosody, against hostile peers: a third account on the same server
// that sends the host deeply nested, oversized and malformed stanzas during a live
// session, and patched clients that abuse their channels once authenticated. The host
// must keep its signalling and its session, answer the next helper, and let go of what
// a misbehaving client made it hold.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "duvazedi/protocol/session/jingle_session.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "duvazedi/protocol/wire/buffered_socket_writer.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

using protocol::ConnectionToHost;
using protocol::Session;
using protocol::test::HostCredentials;

const char kAccessCode[] = "123456789012";

std::unique_ptr<protocol::Authenticator> V2Client(const std::string& code) {
  return protocol::NegotiatingAuthenticator::CreateForClient(
      "tag", code, {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)});
}

// What this process holds: resident pages after freed heap memory has been handed back,
// and the heap bytes in use. Under AddressSanitizer freed memory waits in its quarantine and
// under ThreadSanitizer every page touched gets shadow pages of its own, so resident pages
// say nothing (rss stays 0); the sanitizer's allocator counts the bytes in use.
struct Footprint {
  int64_t rss = 0;
  int64_t heap = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_SANITIZER_ALLOCATOR 1
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

Footprint MeasureFootprint() {
  malloc_trim(0);
  Footprint f;
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  f.rss = resident * sysconf(_SC_PAGESIZE);
#if defined(ZV_SANITIZER_ALLOCATOR)
  f.rss = 0;
  f.heap = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  struct mallinfo2 info = mallinfo2();
  f.heap = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
  return f;
}

// Runs the loop until |done| holds, for at most |timeout|. Listeners of the fixtures quit
// the loop when they see something, so one run may end early: run again until done.
bool WaitFor(const std::function<bool()>& done,
             base::TimeDelta timeout = base::TimeDelta::FromSeconds(20)) {
  base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!done()) {
    base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta()) return false;
    base::RunLoopUntil(done, left);
  }
  return true;
}

std::string ClientJid(SignIn* sign_in) { return sign_in->strategy()->GetLocalJid(); }

// A helper as the client program builds one: its own session manager and a connection
// to the host that counts the video packets it receives.
class Helper : public protocol::SessionManager::Listener, public ConnectionToHost::EventHandler {
 public:
  explicit Helper(SignIn* sign_in) : sign_in_(sign_in) {}
  ~Helper() override { Close(); }

  void Connect(const std::string& host_jid) {
    manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(
            protocol::LoopbackTransportOptions(true)));
    manager_->Init(sign_in_->strategy(), this, protocol::NetworkSettings());
    std::unique_ptr<Session> session = manager_->Connect(
        host_jid, V2Client(kAccessCode), protocol::CandidateSessionConfig::CreateDefault(),
        Session::StateChangeCallback([](Session::State) {}));
    connection_ = std::make_unique<ConnectionToHost>(std::move(session), this, &video);
  }
  void Close() {
    if (connection_) connection_->Disconnect();
    connection_.reset();
    if (manager_) manager_->Close();
    manager_.reset();
  }
  void PressKey(int keycode) {
    protocol::KeyEvent key;
    key.set_keycode(keycode);
    key.set_pressed(true);
    connection_->InjectKeyEvent(key);
  }
  std::string session_id() {
    return static_cast<protocol::JingleSession*>(connection_->session())->session_id();
  }

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override {}
  void OnIncomingSession(Session*, protocol::SessionManager::IncomingSessionResponse*) override {}
  // ConnectionToHost::EventHandler:
  void OnConnectionOpened(ConnectionToHost*) override { events.push_back("opened"); }
  void OnConnectionClosed(ConnectionToHost*) override { events.push_back("closed"); }
  void OnConnectionFailed(ConnectionToHost*, protocol::ErrorCode error) override {
    events.push_back("failed " + std::to_string(error));
  }

  std::vector<std::string> events;
  protocol::RecordingVideoStub video;

 private:
  SignIn* sign_in_;
  std::unique_ptr<protocol::JingleSessionManager> manager_;
  std::unique_ptr<ConnectionToHost> connection_;
};

// A patched client: it authenticates like any other, then opens the three channels
// itself and writes whatever bytes the test gives it.
class RawClient : public protocol::SessionManager::Listener {
 public:
  explicit RawClient(SignIn* sign_in) : sign_in_(sign_in) {}
  ~RawClient() override {
    for (auto& [name, writer] : writers_) writer->Close();
    writers_.clear();
    sockets_.clear();
    session_.reset();
    if (manager_) manager_->Close();
  }

  void Connect(const std::string& host_jid) {
    manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(
            protocol::LoopbackTransportOptions(true)));
    manager_->Init(sign_in_->strategy(), this, protocol::NetworkSettings());
    session_ = manager_->Connect(
        host_jid, V2Client(kAccessCode), protocol::CandidateSessionConfig::CreateDefault(),
        Session::StateChangeCallback([this](Session::State state) { OnStateChange(state); }));
  }
  bool channels_open() const { return sockets_.size() == 3; }
  bool ended() const { return ended_; }
  // Queues |bytes| on channel |name|.
  void Send(const std::string& name, const std::string& bytes) {
    auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer->data());
    writers_.at(name)->Write(buffer, base::Closure());
  }

  void OnSessionManagerReady() override {}
  void OnIncomingSession(Session*, protocol::SessionManager::IncomingSessionResponse*) override {}

 private:
  void OnStateChange(Session::State state) {
    if (state == Session::CLOSED || state == Session::FAILED) ended_ = true;
    if (state != Session::AUTHENTICATED) return;
    for (const char* name : {"control", "event", "video"}) {
      session_->CreateStreamChannel(
          name, [this, name = std::string(name)](std::unique_ptr<net::StreamSocket> socket) {
            if (!socket) return;
            auto writer = base::MakeRefCounted<protocol::BufferedSocketWriter>(
                base::MessageLoopProxy::current());
            writer->Init(socket.get(), protocol::BufferedSocketWriter::WriteFailedCallback());
            writers_[name] = writer;
            sockets_[name] = std::move(socket);
          });
    }
  }

  SignIn* sign_in_;
  std::unique_ptr<protocol::JingleSessionManager> manager_;
  std::unique_ptr<Session> session_;
  std::map<std::string, std::unique_ptr<net::StreamSocket>> sockets_;
  std::map<std::string, scoped_refptr<protocol::BufferedSocketWriter>> writers_;
  bool ended_ = false;
};

// |depth| elements nested in one another.
std::unique_ptr<xmpp::XmlElement> Nested(int depth) {
  auto root = std::make_unique<xmpp::XmlElement>(xmpp::QName("urn:x", "x"));
  xmpp::XmlElement* inner = root.get();
  for (int i = 1; i < depth; ++i) {
    auto* child = new xmpp::XmlElement(xmpp::QName("urn:x", "x"));
    inner->AddElement(child);
    inner = child;
  }
  return root;
}

class HostileSignallingIntegrationTest : public ::testing::Test {
 protected:
  HostileSignallingIntegrationTest() : server_(ServerOptions()) {}

  static ProsodyServer::Options ServerOptions() {
    ProsodyServer::Options options;
    // Above the host's own bound, so that an oversized stanza reaches it.
    options.stanza_size_limit = 2 * 1024 * 1024;
    return options;
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    for (const char* user : {"host", "helper", "helper2", "mallory"}) {
      ASSERT_TRUE(server_.AddAccount(user, &error)) << error;
      std::string token =
          server_.IssueToken(std::string(user) + "@" + server_.domain(), 3600, &error);
      ASSERT_FALSE(token.empty()) << error;
      sign_ins_[user] = std::make_unique<SignIn>(server_, user, token, "oauth2");
      ASSERT_TRUE(sign_ins_[user]->ConnectAndWait()) << user << "\n" << server_.ReadLog();
    }
    StartHost();
  }

  void TearDown() override {
    if (host_) {
      bool stopped = false;
      host_->Shutdown(base::Closure([&stopped] { stopped = true; }));
      WaitFor([&] { return stopped; });
      host_->RemoveStatusObserver(&observer_);
      host_ = nullptr;
    }
    loop_.RunUntilIdle();
    sign_ins_.clear();
  }

  void StartHost() {
    auto capturer = std::make_unique<FakeCapturer>(ScreenSize(64, 48));
    auto injector = std::make_unique<RecordingInjector>();
    injector_ = injector.get();
    desktop_ =
        std::make_unique<DesktopEnvironment>(&context_, std::move(capturer), std::move(injector));
    host_ = base::MakeRefCounted<ZevodederiHost>(&context_, sign_in("host")->strategy(),
                                                 desktop_.get(), protocol::NetworkSettings());
    host_->set_session_manager_factory(ZevodederiHost::SessionManagerFactory([] {
      return std::unique_ptr<protocol::SessionManager>(
          std::make_unique<protocol::JingleSessionManager>(
              std::make_unique<protocol::LibjingleTransportFactory>(
                  protocol::LoopbackTransportOptions(false))));
    }));
    observer_.events = &host_events_;
    host_->AddStatusObserver(&observer_);
    host_->Start();
    host_->SetAuthenticatorFactory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
        HostCredentials::Get().cert, *HostCredentials::Get().key, kAccessCode));
  }

  SignIn* sign_in(const std::string& user) { return sign_ins_.at(user).get(); }
  std::string HostJid() { return ClientJid(sign_in("host")); }
  bool HostHeard(const std::string& event) {
    return std::find(host_events_.begin(), host_events_.end(), event) != host_events_.end();
  }

  // Connects |helper|, checks that its channels open and carry a key press to the
  // host's desktop and video back to it.
  void ExpectServed(Helper* helper, const std::string& user, int keycode) {
    helper->Connect(HostJid());
    ASSERT_TRUE(WaitFor([&] { return !helper->events.empty(); })) << server_.ReadLog();
    ASSERT_EQ(std::vector<std::string>{"opened"}, helper->events);
    EXPECT_TRUE(HostHeard("authenticated " + ClientJid(sign_in(user))));
    ExpectKeyArrives(helper, keycode);
    int64_t packets = helper->video.packet_count();
    EXPECT_TRUE(WaitFor([&] { return helper->video.packet_count() > packets; }));
  }

  void ExpectKeyArrives(Helper* helper, int keycode) {
    helper->PressKey(keycode);
    const std::string line = "key " + std::to_string(keycode) + " down";
    EXPECT_TRUE(WaitFor([&] {
      const auto& events = injector_->events();
      return std::find_if(events.begin(), events.end(), [&](const std::string& e) {
               return e.rfind(line, 0) == 0;
             }) != events.end();
    })) << line;
  }

  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  ProsodyServer server_;
  std::map<std::string, std::unique_ptr<SignIn>> sign_ins_;
  SingleThreadHostContext context_;
  RecordingInjector* injector_ = nullptr;
  std::unique_ptr<DesktopEnvironment> desktop_;
  scoped_refptr<ZevodederiHost> host_;
  RecordingStatusObserver observer_;
  std::vector<std::string> host_events_;
};

TEST_F(HostileSignallingIntegrationTest, ThirdAccountCannotBreakTheHostsSignallingOrSession) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  Helper helper(sign_in("helper"));
  ExpectServed(&helper, "helper", 30);
  const std::string sid = helper.session_id();

  // Mallory keeps the host's answers to her requests.
  SignIn* mallory = sign_in("mallory");
  std::map<std::string, std::string> replies;  // id -> error condition, "" for a result
  mallory->recorder().handles = [&replies](const xmpp::XmlElement* stanza) {
    if (stanza->Name() != xmpp::kQnIq) return false;
    const xmpp::XmlElement* error = stanza->FirstNamed(xmpp::kQnError);
    const xmpp::XmlElement* condition = error ? error->FirstElement() : nullptr;
    replies[stanza->Attr(xmpp::kQnId)] = condition ? condition->Name().LocalPart() : "";
    return true;
  };
  auto send = [&](std::unique_ptr<xmpp::XmlElement> stanza) {
    stanza->SetAttr(xmpp::kQnTo, HostJid());
    ASSERT_TRUE(mallory->strategy()->SendStanza(std::move(stanza)));
  };
  auto iq = [](const std::string& type, const std::string& id,
               std::unique_ptr<xmpp::XmlElement> body) {
    auto stanza = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq);
    stanza->SetAttr(xmpp::kQnType, type);
    stanza->SetAttr(xmpp::kQnId, id);
    if (body) stanza->AddElement(std::move(body));
    return stanza;
  };
  auto parse = [](const std::string& text) {
    return std::unique_ptr<xmpp::XmlElement>(xmpp::XmlElement::ForStr(text));
  };
  const std::string jingle = "<jingle xmlns='urn:xmpp:jingle:1' sid='" + sid + "' action=";

  // Deeply nested: a message whose body nests 63 elements (65 levels with the stream),
  // and requests nested far deeper.
  auto message = std::make_unique<xmpp::XmlElement>(xmpp::kQnMessage);
  auto body = std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsClient, "body"));
  body->AddElement(Nested(63));
  message->AddElement(std::move(body));
  send(std::move(message));
  send(iq("get", "deep", Nested(500)));
  // Oversized: larger than the host takes (512 KiB), smaller than the server does.
  auto big = std::make_unique<xmpp::XmlElement>(xmpp::kQnMessage);
  big->AddText(std::string(600 * 1024, 'x'));
  send(std::move(big));
  auto many = std::make_unique<xmpp::XmlElement>(xmpp::QName("urn:x", "q"));
  for (int i = 0; i < 150000; ++i)
    many->AddElement(new xmpp::XmlElement(xmpp::QName("urn:x", "c")));
  send(iq("set", "big", std::move(many)));
  // Malformed or forged session stanzas: the live session's id from the wrong sender,
  // a session-initiate without a description, candidates that do not parse.
  send(iq("set", "terminate",
          parse(jingle + "'session-terminate'><reason><success/></reason></jingle>")));
  send(iq("set", "info",
          parse(jingle + "'session-info'><authentication xmlns='zadezi:remoting'/></jingle>")));
  send(iq("set", "initiate",
          parse("<jingle xmlns='urn:xmpp:jingle:1' sid='1' action='session-initiate'>"
                "<content name='zevodederi' creator='initiator'/></jingle>")));
  send(iq("set", "candidates",
          parse(jingle +
                "'transport-info'><content name='zevodederi' creator='initiator'>"
                "<transport xmlns='" +
                protocol::P2PTransportNamespace() +
                "'><candidate name='event' address='1.2.3.4' "
                "port='1'/></transport></content></jingle>")));
  send(iq("get", "unknown", parse("<query xmlns='urn:nobody'/>")));

  ASSERT_TRUE(WaitFor([&] { return replies.size() >= 7; })) << replies.size() << " replies\n"
                                                            << log.Text().substr(0, 4000);
  const std::map<std::string, std::string> expected = {
      {"deep", "policy-violation"},       {"big", "policy-violation"},
      {"terminate", "item-not-found"},    {"info", "item-not-found"},
      {"initiate", "bad-request"},        {"candidates", "bad-request"},
      {"unknown", "service-unavailable"},
  };
  EXPECT_EQ(expected, replies);
  const std::string dropped = "Dropped a stanza from " + ClientJid(mallory);
  EXPECT_EQ(4, log.Count(dropped));

  // The signalling and the session are still up.
  EXPECT_EQ(SignalStrategy::CONNECTED, sign_in("host")->strategy()->GetState());
  EXPECT_EQ(std::vector<std::string>{"opened"}, helper.events);
  ExpectKeyArrives(&helper, 31);
  int64_t packets = helper.video.packet_count();
  EXPECT_TRUE(WaitFor([&] { return helper.video.packet_count() > packets; }));

  // The next helper is served once this one has left.
  helper.Close();
  ASSERT_TRUE(WaitFor([&] { return HostHeard("disconnected " + ClientJid(sign_in("helper"))); }));
  Helper next(sign_in("helper2"));
  ExpectServed(&next, "helper2", 32);
}

TEST_F(HostileSignallingIntegrationTest,
       ClientAbusingItsChannelsIsDisconnectedAndItsMemoryReturned) {
  // A first session brings every layer up once, so what follows measures only what the
  // hostile clients cost.
  {
    Helper helper(sign_in("helper"));
    ExpectServed(&helper, "helper", 40);
    helper.Close();
    ASSERT_TRUE(WaitFor([&] { return HostHeard("disconnected " + ClientJid(sign_in("helper"))); }));
  }

  struct Abuse {
    const char* name;
    std::string bytes;   // sent on the event channel
    const char* reason;  // in the host's log
  };
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += std::string("\0\0\0\2\xff\xff", 6);
  const Abuse abuses[] = {
      {"flood of invalid messages", flood, "A channel failed with error ERR_INVALID_MESSAGES"},
      // A length just under the old 32 MiB bound, then 4 MiB of it and a stall.
      {"huge frame", std::string("\x01\xff\xff\xff", 4) + std::string(4 << 20, 'z'),
       "A channel failed with error ERR_MSG_TOO_BIG"},
  };
  // Measured once the bytes to send exist, so that they do not count.
  loop_.RunUntilIdle();
  const Footprint before = MeasureFootprint();

  for (const Abuse& abuse : abuses) {
    SCOPED_TRACE(abuse.name);
    logging::ScopedLogCapture log(/*pass_through=*/true);
    {
      RawClient client(sign_in("mallory"));
      client.Connect(HostJid());
      ASSERT_TRUE(WaitFor([&] { return client.channels_open(); })) << server_.ReadLog();
      const std::string jid = ClientJid(sign_in("mallory"));
      host_events_.clear();
      client.Send("event", abuse.bytes);
      ASSERT_TRUE(WaitFor([&] { return HostHeard("disconnected " + jid); }));
      EXPECT_TRUE(WaitFor([&] { return client.ended(); }));
      EXPECT_TRUE(log.Contains(abuse.reason)) << log.Text().substr(0, 4000);
    }
    loop_.RunUntilIdle();
    // A few lines about it, never one per message.
    EXPECT_LT(log.Count("not a valid protocol buffer"), 10);
  }

  // Nothing of what the clients sent is held any more.
  WaitFor([] { return false; }, base::TimeDelta::FromMilliseconds(500));
  const Footprint after = MeasureFootprint();
  EXPECT_LT(after.rss - before.rss, 3 << 20) << "RSS " << before.rss << " -> " << after.rss;
  EXPECT_LT(after.heap - before.heap, 1 << 20) << "heap " << before.heap << " -> " << after.heap;

  // And the host still serves a well-behaved helper.
  Helper next(sign_in("helper2"));
  ExpectServed(&next, "helper2", 41);
}

}  // namespace
}  // namespace duvazedi
