// The host's session manager (JingleSessionManager with the real It2Me authenticators) fed
// sequences of session stanzas: session-initiate, the client's authentication messages
// (from a real SPAKE2 client, so sessions do authenticate), transport-info,
// session-terminate and actions a host never expects, from the session's peer or from
// other senders, for live, ended or made-up session ids; answers (or none) to what the
// host sends; and time passing, so that requests time out.
//
// The listener is, as the input chooses, the real host (ZevodederiHost, on a desktop of
// fakes and transports that never connect) or a recording one that owns the sessions
// itself. Checked throughout: nothing crashes; a stanza from anyone but a session's peer
// is never answered with a result, and changes nothing; a session-initiate for a live
// session id never makes a second session; every session moves only along its table
// (connecting, connected, authenticated, then closed or failed, never back).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/fuzz_input.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "duvazedi/protocol/session/jingle_session.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/session/transport.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace {

using duvazedi::protocol::Authenticator;
using duvazedi::protocol::JingleMessage;
using duvazedi::protocol::Session;
using duvazedi::protocol::test::HostCredentials;

constexpr char kHostJid[] = "host@example.com/zevodederi";
constexpr char kCode[] = "12345654321";
const char* const kSenders[] = {"helper@example.com/a", "helper@example.com/b",
                                "mallory@example.org/x", "example.com", ""};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// Transports that never connect: the session's channels stay pending.
class IdleTransport : public duvazedi::protocol::StreamTransport {
 public:
  ~IdleTransport() override {
    if (handler_) handler_->OnTransportDeleted(this);
  }
  void Initialize(const std::string& name, const duvazedi::protocol::TransportConfig&,
                  EventHandler* handler,
                  std::unique_ptr<duvazedi::protocol::ChannelAuthenticator>) override {
    name_ = name;
    handler_ = handler;
  }
  void AddRemoteCandidate(const jingle_glue::Candidate&) override {}
  const std::string& name() const override { return name_; }
  bool is_connected() const override { return false; }
  void Connect(const ConnectedCallback&) override {}

 private:
  std::string name_;
  EventHandler* handler_ = nullptr;
};

class IdleTransportFactory : public duvazedi::protocol::TransportFactory {
 public:
  std::unique_ptr<duvazedi::protocol::StreamTransport> CreateStreamTransport() override {
    return std::make_unique<IdleTransport>();
  }
  std::unique_ptr<duvazedi::protocol::DatagramTransport> CreateDatagramTransport() override {
    return nullptr;
  }
};

bool AllowedTransition(Session::State from, Session::State to) {
  switch (from) {
    case Session::CONNECTING:
      return to == Session::CONNECTED || to == Session::CLOSED || to == Session::FAILED;
    case Session::CONNECTED:
      return to == Session::AUTHENTICATED || to == Session::CLOSED || to == Session::FAILED;
    case Session::AUTHENTICATED:
      return to == Session::CLOSED || to == Session::FAILED;
    default:
      return false;
  }
}

// The listener that owns the sessions it accepts, and watches their states.
class RecordingListener : public duvazedi::protocol::SessionManager::Listener {
 public:
  struct Owned {
    std::unique_ptr<Session> session;
    std::string sid;
    Session::State state;
  };

  void OnSessionManagerReady() override {}
  void OnIncomingSession(
      Session* session,
      duvazedi::protocol::SessionManager::IncomingSessionResponse* response) override {
    const std::string& sid = static_cast<duvazedi::protocol::JingleSession*>(session)->session_id();
    for (const auto& owned : sessions) {
      if (owned->sid == sid && owned->state != Session::CLOSED && owned->state != Session::FAILED)
        Fail("a second session for the live session id " + sid);
    }
    duvazedi::protocol::SessionConfig config;
    bool compatible = duvazedi::protocol::CandidateSessionConfig::CreateDefault()->Select(
        session->candidate_config(), &config);
    if (!compatible || next_response != duvazedi::protocol::SessionManager::ACCEPT) {
      *response = compatible ? next_response : duvazedi::protocol::SessionManager::INCOMPATIBLE;
      return;
    }
    session->set_config(config);
    auto owned = std::make_unique<Owned>();
    Owned* raw = owned.get();
    raw->sid = sid;
    raw->state = Session::CONNECTING;
    session->SetStateChangeCallback(Session::StateChangeCallback([raw](Session::State state) {
      if (!AllowedTransition(raw->state, state)) {
        Fail("session " + raw->sid + " went from state " + std::to_string(raw->state) + " to " +
             std::to_string(state));
      }
      raw->state = state;
    }));
    raw->session.reset(session);
    sessions.push_back(std::move(owned));
    *response = duvazedi::protocol::SessionManager::ACCEPT;
  }

  // The state of every owned session, to see that a stanza changed none.
  std::vector<Session::State> States() const {
    std::vector<Session::State> states;
    for (const auto& owned : sessions) states.push_back(owned->state);
    return states;
  }

  duvazedi::protocol::SessionManager::IncomingSessionResponse next_response =
      duvazedi::protocol::SessionManager::ACCEPT;
  std::vector<std::unique_ptr<Owned>> sessions;
};

// One would-be client: the peer that sent a session-initiate, its SPAKE2 authenticator
// and the host's authentication messages it has not answered yet.
struct Client {
  std::string peer;
  std::unique_ptr<Authenticator> authenticator;
  std::vector<std::unique_ptr<xmpp::XmlElement>> from_host;
};

class Harness {
 public:
  Harness(base::FuzzInput* in, base::TestTickClock* clock, bool real_host)
      : in_(in), clock_(clock), signal_(kHostJid) {
    auto factory = std::make_unique<duvazedi::protocol::It2MeHostAuthenticatorFactory>(
        HostCredentials::Get().cert, *HostCredentials::Get().key, kCode);
    if (real_host) {
      auto capturer = std::make_unique<duvazedi::FakeCapturer>(duvazedi::ScreenSize(32, 32));
      capturer->set_dirty(false);
      desktop_ = std::make_unique<duvazedi::DesktopEnvironment>(
          &context_, std::move(capturer), std::make_unique<duvazedi::RecordingInjector>());
      host_ = base::MakeRefCounted<duvazedi::ZevodederiHost>(&context_, &signal_, desktop_.get(),
                                                             duvazedi::protocol::NetworkSettings());
      host_->set_session_manager_factory(duvazedi::ZevodederiHost::SessionManagerFactory([] {
        return std::unique_ptr<duvazedi::protocol::SessionManager>(
            std::make_unique<duvazedi::protocol::JingleSessionManager>(
                std::make_unique<IdleTransportFactory>()));
      }));
      host_->Start();
      host_->SetAuthenticatorFactory(std::move(factory));
    } else {
      manager_ = std::make_unique<duvazedi::protocol::JingleSessionManager>(
          std::make_unique<IdleTransportFactory>());
      manager_->Init(&signal_, &listener_, duvazedi::protocol::NetworkSettings());
      if (in_->Byte() & 1) manager_->set_authenticator_factory(std::move(factory));
    }
  }

  ~Harness() {
    if (host_) {
      host_->Shutdown(base::Closure());
      base::MessageLoop::current()->RunUntilIdle();
      host_ = nullptr;
    } else {
      listener_.sessions.clear();
      manager_->Close();
    }
    base::MessageLoop::current()->RunUntilIdle();
  }

  void Step() {
    uint8_t op = in_->Byte();
    switch (op % 8) {
      case 0:
        Initiate(op);
        break;
      case 1:
      case 2:
        AuthenticationStep(op);
        break;
      case 3:
        SendForSession(op, "transport-info",
                       "<content name='zevodederi' creator='initiator'><transport xmlns='" +
                           duvazedi::protocol::P2PTransportNamespace() +
                           "'><candidate name='event' address='10.1.2.3' port='4000' "
                           "type='local' protocol='udp' username='u' password='p' "
                           "preference='1' generation='0'/></transport></content>");
        break;
      case 4: {
        const char* const kReasons[] = {"success", "decline", "general-error",
                                        "incompatible-parameters", "other"};
        SendForSession(op, "session-terminate",
                       std::string("<reason><") + kReasons[in_->Byte() % 5] + "/></reason>");
        break;
      }
      case 5: {
        const char* const kActions[] = {"session-accept", "session-initiate", "session-info",
                                        "dance"};
        SendForSession(op, kActions[in_->Byte() % 4],
                       "<content name='zevodederi' creator='initiator'/>");
        break;
      }
      case 6:
        AnswerHost(op);
        break;
      default: {
        int ms = in_->Byte() * (1 + in_->Byte() % 64);
        clock_->Advance(base::TimeDelta::FromMilliseconds(ms));
        break;
      }
    }
    base::MessageLoop::current()->RunUntilIdle();
    CollectHostStanzas();
  }

 private:
  std::string Sender(uint8_t b) { return kSenders[b % 5]; }

  // A session id: one the host knows (by index), one that ended, or a new one.
  std::string PickSid(uint8_t b) {
    if (!sids_.empty() && (b & 3) != 0) return sids_[(b >> 2) % sids_.size()];
    return std::to_string(1000 + (b >> 2));
  }

  void Initiate(uint8_t op) {
    uint8_t b = in_->Byte();
    const std::string from = Sender(b);
    const std::string sid = PickSid(in_->Byte());
    listener_.next_response =
        static_cast<duvazedi::protocol::SessionManager::IncomingSessionResponse>(
            in_->Byte() % 4 == 0 ? in_->Byte() % 3 : 0);
    auto client = std::make_unique<Client>();
    client->peer = from;
    client->authenticator = duvazedi::protocol::NegotiatingAuthenticator::CreateForClient(
        "tag", (b & 0x80) ? "99999999" : kCode,
        {duvazedi::protocol::AuthenticationMethod::Spake2(
            (b & 0x40) ? duvazedi::protocol::AuthenticationMethod::HMAC_SHA256
                       : duvazedi::protocol::AuthenticationMethod::NONE)});
    std::string auth;
    if (!(op & 0x80)) auth = client->authenticator->GetNextMessage()->Str();
    const char* const kVideo[] = {"<video transport='stream' version='2' codec='vp8'/>",
                                  "<video transport='stream' version='2' codec='zip'/>",
                                  "<video transport='srtp' version='2' codec='vp8'/>", ""};
    std::string description =
        (op & 0x40) ? std::string()
                    : "<description xmlns='zadezi:remoting'><control transport='stream' "
                      "version='2'/><event transport='stream' version='2'/>" +
                          std::string(kVideo[in_->Byte() % 4]) + auth + "</description>";
    Send(from, sid, "session-initiate",
         "<content name='zevodederi' creator='initiator'>" + description + "</content>");
    if (std::find(sids_.begin(), sids_.end(), sid) == sids_.end()) sids_.push_back(sid);
    clients_[sid] = std::move(client);
  }

  // The client of a session answers the host's last authentication message, as a
  // session-info from the sender the input picks.
  void AuthenticationStep(uint8_t op) {
    if (clients_.empty()) return;
    auto it = clients_.begin();
    std::advance(it, in_->Byte() % clients_.size());
    Client* client = it->second.get();
    if (client->authenticator->state() == Authenticator::WAITING_MESSAGE &&
        !client->from_host.empty()) {
      client->authenticator->ProcessMessage(client->from_host.front().get());
      client->from_host.erase(client->from_host.begin());
    }
    if (client->authenticator->state() != Authenticator::MESSAGE_READY) return;
    std::string message = client->authenticator->GetNextMessage()->Str();
    const std::string from = (op & 0x80) ? Sender(in_->Byte()) : client->peer;
    Send(from, it->first, "session-info", message);
  }

  void SendForSession(uint8_t op, const std::string& action, const std::string& body) {
    std::string sid = PickSid(in_->Byte());
    auto client = clients_.find(sid);
    std::string from =
        (op & 0x80) || client == clients_.end() ? Sender(in_->Byte()) : client->second->peer;
    Send(from, sid, action, body);
  }

  // Answers one of the host's requests: a result or an error, from its addressee or not,
  // with its id or another.
  void AnswerHost(uint8_t op) {
    if (host_requests_.empty()) return;
    size_t i = in_->Byte() % host_requests_.size();
    auto [id, to] = host_requests_[i];
    host_requests_.erase(host_requests_.begin() + static_cast<long>(i));
    const std::string from = (op & 0x80) ? Sender(in_->Byte()) : to;
    std::string stanza = "<iq xmlns='jabber:client' type='" +
                         std::string((op & 0x40) ? "error" : "result") + "' id='" +
                         ((op & 0x20) ? "x" + id : id) + "'" +
                         (from.empty() ? "" : " from='" + from + "'") + "/>";
    signal_.Deliver(stanza);
  }

  void Send(const std::string& from, const std::string& sid, const std::string& action,
            const std::string& body) {
    const std::string id = "q" + std::to_string(++next_id_);
    std::string stanza = "<iq xmlns='jabber:client' type='set' to='" + std::string(kHostJid) +
                         "' id='" + id + "'" + (from.empty() ? "" : " from='" + from + "'") +
                         "><jingle xmlns='urn:xmpp:jingle:1' sid='" + sid + "' action='" + action +
                         "'>" + body + "</jingle></iq>";
    std::vector<Session::State> before = listener_.States();
    size_t sent_before = signal_.sent().size();
    signal_.Deliver(stanza);
    base::MessageLoop::current()->RunUntilIdle();

    // Who may get a result: the peer of the session with this id, or anyone for a
    // session-initiate with a new id.
    auto owner = initiators_.find(sid);
    const bool from_peer = owner != initiators_.end() && owner->second == from;
    const std::string result = FindReply(id, sent_before);
    if (action == "session-initiate") {
      if (result == "result") {
        if (live_.count(sid) && !real_host())
          Fail("a second session-initiate for live " + sid + " was taken");
        initiators_[sid] = from;
      }
    } else if (result == "result" && !from_peer) {
      Fail("a " + action + " from " + from + ", not the peer of session " + sid +
           ", was answered with a result");
    }
    if (!from_peer && action != "session-initiate" && listener_.States() != before)
      Fail("a " + action + " from " + from + " changed a session");
  }

  // "result", the error condition, or "" when the host has not answered |id|.
  std::string FindReply(const std::string& id, size_t from_index) {
    const auto& sent = signal_.sent();
    for (size_t i = from_index; i < sent.size(); ++i) {
      const xmpp::XmlElement* stanza = sent[i].get();
      if (stanza->Attr(xmpp::kQnId) != id) continue;
      if (stanza->Attr(xmpp::kQnType) == "result") return "result";
      const xmpp::XmlElement* error = stanza->FirstNamed(xmpp::kQnError);
      return error && error->FirstElement() ? error->FirstElement()->Name().LocalPart() : "error";
    }
    return std::string();
  }

  // What the host sent since last time: its requests (to answer later), the ends of its
  // sessions, and the authentication messages for the clients.
  void CollectHostStanzas() {
    const auto& sent = signal_.sent();
    for (; seen_ < sent.size(); ++seen_) {
      const xmpp::XmlElement* stanza = sent[seen_].get();
      if (stanza->Attr(xmpp::kQnType) != "set") continue;
      host_requests_.emplace_back(stanza->Attr(xmpp::kQnId), stanza->Attr(xmpp::kQnTo));
      JingleMessage message;
      std::string error;
      if (!message.ParseXml(stanza, &error)) continue;
      if (message.action == JingleMessage::SESSION_ACCEPT) live_.insert(message.sid);
      if (message.action == JingleMessage::SESSION_TERMINATE) live_.erase(message.sid);
      const xmpp::XmlElement* auth = nullptr;
      if (message.action == JingleMessage::SESSION_INFO) auth = message.info.get();
      if (message.description) auth = message.description->authenticator_message();
      auto client = clients_.find(message.sid);
      if (auth && client != clients_.end() && client->second->peer == message.to) {
        client->second->from_host.push_back(std::make_unique<xmpp::XmlElement>(*auth));
      }
    }
    // A session the listener owns that has ended is no longer live.
    for (const auto& owned : listener_.sessions) {
      if (owned->state == Session::CLOSED || owned->state == Session::FAILED)
        live_.erase(owned->sid);
    }
  }

  bool real_host() const { return host_ != nullptr; }

  base::FuzzInput* in_;
  base::TestTickClock* clock_;
  duvazedi::FakeSignalStrategy signal_;
  duvazedi::SingleThreadHostContext context_;
  std::unique_ptr<duvazedi::DesktopEnvironment> desktop_;
  scoped_refptr<duvazedi::ZevodederiHost> host_;
  RecordingListener listener_;
  std::unique_ptr<duvazedi::protocol::JingleSessionManager> manager_;
  std::vector<std::string> sids_;
  std::map<std::string, std::unique_ptr<Client>> clients_;
  std::map<std::string, std::string> initiators_;  // sid -> the sender of its accepted initiate
  std::set<std::string> live_;                     // sids the host accepted and has not ended
  std::vector<std::pair<std::string, std::string>> host_requests_;  // id, addressee
  size_t seen_ = 0;
  int next_id_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  HostCredentials::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::FuzzInput in(data + 1, size - 1);
  base::TestTickClock clock;
  base::MessageLoop loop(base::MessageLoop::TYPE_DEFAULT, &clock);
  {
    Harness harness(&in, &clock, data[0] & 1);
    for (int step = 0; step < 48 && !in.empty(); ++step) harness.Step();
  }
  loop.RunUntilIdle();
  return 0;
}
