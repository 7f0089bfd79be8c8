// The directory bot's request handling end to end: the server's bytes go through the
// component's stream (handshake done), each IQ through the directory service and its store
// (SQLite in memory), and the replies back out, as in zevodederi-directory. The input picks
// the requests: registrations signed with a real key over a time and resource it chooses
// (digits of any length, near the clock or not), look-ups of issued or made-up IDs, log
// stanzas, raw bytes, the clock moving, and found hosts answering the bot's probe or not,
// at once or later. Whatever arrives, the bot must answer or close, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/fuzz_input.h"
#include "base/testing/test_clock.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "tools/directory/directory_service.h"
#include "tools/directory/directory_store.h"
#include "xmpp/constants.h"
#include "xmpp/testing/fake_async_stream.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_component.h"

namespace duvazedi {
namespace {

constexpr char kDomain[] = "directory.example.com";
constexpr int64_t kNow = 1700000000;

HostKeyPair* Key() {
  static HostKeyPair* key = [] {
    auto* pair = new HostKeyPair();
    if (!pair->Generate()) std::abort();
    return pair;
  }();
  return key;
}

// Hands each IQ to the service and sends its reply, as DirectoryBot does.
class Bot : public xmpp::XmppStanzaHandler {
 public:
  Bot(xmpp::XmppComponent* component, DirectoryService* service)
      : component_(component), service_(service) {}
  bool HandleStanza(const xmpp::XmlElement* stanza) override {
    return service_->HandleIq(*stanza, [this](std::unique_ptr<xmpp::XmlElement> reply) {
      last_reply_ = reply->Str();
      if (component_->state() == xmpp::XmppComponent::STATE_OPEN) component_->SendStanza(*reply);
    });
  }
  std::string TakeLastReply() { return std::move(last_reply_); }

 private:
  xmpp::XmppComponent* const component_;
  DirectoryService* const service_;
  std::string last_reply_;
};

// Found hosts answer the bot's ping when the input says, as it says.
class FuzzProbe : public DirectoryService::HostProbe {
 public:
  void Probe(const std::string&, std::function<void(bool)> done) override {
    pending_.push_back(std::move(done));
  }
  void Answer(base::FuzzInput* in) {
    std::vector<std::function<void(bool)>> pending;
    pending.swap(pending_);
    for (auto& done : pending) done(in->Byte() & 1);
  }

 private:
  std::vector<std::function<void(bool)>> pending_;
};

std::string Iq(const std::string& type, const std::string& from, const xmpp::XmlElement& body,
               int id) {
  xmpp::XmlElement iq(xmpp::QName(xmpp::kNsComponent, xmpp::kStanzaIq));
  iq.SetAttr(xmpp::kQnType, type);
  iq.SetAttr(xmpp::kQnFrom, from);
  iq.SetAttr(xmpp::kQnTo, kDomain);
  iq.SetAttr(xmpp::kQnId, "q" + std::to_string(id));
  iq.AddElement(std::make_unique<xmpp::XmlElement>(body));
  return iq.Str();
}

std::string Digits(base::FuzzInput* in, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + in->Byte() % 10));
  return text;
}

}  // namespace
}  // namespace duvazedi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace duvazedi;
  HostKeyPair* key = Key();
  base::FuzzInput in(data, size);
  base::MessageLoop loop;
  base::TestClock clock;
  clock.SetNow(base::Time::FromTimeT(kNow));
  std::string error;
  std::unique_ptr<DirectoryStore> store = DirectoryStore::Open(":memory:", &error);
  if (!store) std::abort();
  DirectoryService::Options options;
  options.lookups_per_minute = 1 + in.Byte() % 8;
  options.max_ids_per_account = 1 + in.Byte() % 6;
  FuzzProbe probe;
  DirectoryService service(store.get(), kDomain, options, &clock, &probe);

  xmpp::XmppComponent component;
  auto owned_stream = std::make_unique<xmpp::FakeAsyncStream>();
  xmpp::FakeAsyncStream* stream = owned_stream.get();
  xmpp::XmppComponent::Settings settings;
  settings.server = {"127.0.0.1", 5347};
  settings.domain = kDomain;
  settings.secret = "secret";
  settings.max_stanza_bytes = 4096;
  if (component.Connect(settings, std::move(owned_stream)) != xmpp::XMPP_RETURN_OK) std::abort();
  loop.RunUntilIdle();
  stream->ServerSend(
      "<stream:stream xmlns='jabber:component:accept' "
      "xmlns:stream='http://etherx.jabber.org/streams' from='directory.example.com' "
      "id='3BF96D32'>");
  stream->ServerSend("<handshake/>");
  if (component.state() != xmpp::XmppComponent::STATE_OPEN) std::abort();
  Bot bot(&component, &service);
  component.AddStanzaHandler(&bot);

  std::vector<std::string> issued;
  int id = 0;
  while (!in.empty() && component.state() == xmpp::XmppComponent::STATE_OPEN) {
    const uint8_t op = in.Byte();
    const std::string from =
        "host" + std::to_string(op >> 4) + "@example.com/r" + std::to_string(in.Byte());
    switch (op % 6) {
      case 0: {  // a registration at the clock's time, or at any other
        const bool now = in.Byte() & 1;
        const std::string time_text =
            now ? std::to_string(clock.Now().ToTimeT())
                : (in.Byte() & 1 ? "-" : "") + Digits(&in, in.Byte() % 24);
        const std::string signature = key->GetSignature(RegistrationSignedMessage(from, time_text));
        stream->ServerSend(Iq("set", from,
                              *MakeRegisterSupportHost(key->GetPublicKey(), time_text, signature),
                              ++id));
        const std::string reply = bot.TakeLastReply();
        const size_t at = reply.find("<support-id>");
        if (at != std::string::npos) issued.push_back(reply.substr(at + 12, 7));
        break;
      }
      case 1: {  // a look-up of an ID given out, or of digits
        const std::string support_id = !issued.empty() && (in.Byte() & 1)
                                           ? issued[in.Byte() % issued.size()]
                                           : Digits(&in, in.Byte() % 12);
        stream->ServerSend(
            Iq("get", "helper@example.com/c", *MakeLookupSupportHost(support_id), ++id));
        break;
      }
      case 2: {  // a connection log with attributes of the input's choice
        xmpp::XmlElement log(xmpp::QName("zadezi:remoting", "log"));
        const int entries = in.Byte() % 4;
        for (int e = 0; e < entries; ++e) {
          auto entry = std::make_unique<xmpp::XmlElement>(xmpp::QName("zadezi:remoting", "entry"));
          const int attributes = in.Byte() % 5;
          for (int a = 0; a < attributes; ++a) {
            const std::string name = "a" + std::to_string(in.Byte() % 8);
            entry->SetAttr(xmpp::QName("", name), in.Bytes(in.Byte() % 32));
          }
          log.AddElement(std::move(entry));
        }
        stream->ServerSend(Iq("set", from, log, ++id));
        break;
      }
      case 3:  // bytes as they come
        stream->ServerSend(in.Bytes(in.Byte()));
        break;
      case 4:
        clock.Advance(base::TimeDelta::FromSeconds(in.Number()));
        if (in.Byte() & 1) service.PurgeExpired();
        break;
      default:
        stream->ServerSend("<iq type='get' from='" + from + "' to='" + kDomain + "' id='x'>" +
                           in.Bytes(in.Byte() % 64) + "</iq>");
        break;
    }
    if (in.Byte() & 1) probe.Answer(&in);
    loop.RunUntilIdle();
  }
  probe.Answer(&in);
  component.RemoveStanzaHandler(&bot);
  if (component.state() != xmpp::XmppComponent::STATE_CLOSED) component.Disconnect();
  loop.RunUntilIdle();
  return 0;
}
