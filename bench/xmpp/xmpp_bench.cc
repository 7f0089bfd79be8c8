// Cost of the XML work on every signalling stanza: parsing a Jingle-sized stanza,
// writing it back, and pushing a stream of stanzas through the client engine.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine.h"

namespace {

// Builds one iq holding eight candidates that differ only in the last digit of their address, 0 to
// 7, so every run works on identical text. The iq declares its own default namespace, which lets
// it be parsed outside any stream.
std::string JingleLikeStanza() {
  std::string s =
      "<iq xmlns='jabber:client' to='host@example.com/zevodederi' from='client@example.com/c' "
      "type='set' id='42'><jingle xmlns='urn:xmpp:jingle:1' sid='123456' action='transport-info'>"
      "<content name='zevodederi' creator='initiator'><transport "
      "xmlns='http://www.zeradovi.com/transport/p2p'>";
  for (int i = 0; i < 8; ++i) {
    s += "<candidate name='video' address='192.168.1." + std::to_string(i) +
         "' port='5000' type='local' protocol='udp' username='abcdefgh' password='ijklmnop' "
         "preference='1.0' generation='0'/>";
  }
  return s + "</transport></content></jingle></iq>";
}

void BM_ParseStanza(benchmark::State& state) {
  const std::string text = JingleLikeStanza();
  for (auto _ : state) {
    // The element is owned by the loop body, so each iteration times freeing the tree as well as
    // building it.
    std::unique_ptr<xmpp::XmlElement> element(xmpp::XmlElement::ForStr(text));
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStanza);

void BM_WriteStanza(benchmark::State& state) {
  std::unique_ptr<xmpp::XmlElement> element(xmpp::XmlElement::ForStr(JingleLikeStanza()));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = element->Str();
    // Throughput counts the bytes written, not those parsed, since the writer need not reproduce
    // the input's exact length.
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteStanza);

// The engine, already open, reading stanzas from its stream and dispatching them.
class NullOutput : public xmpp::XmppEngine::Output {
 public:
  // Each write replaces the last, so after a feed only the engine's latest output remains. The
  // engine benchmark depends on this to find the id of the bind request.
  bool WriteOutput(const std::string& bytes, int*) override {
    written = bytes;
    return true;
  }
  bool StartTls(const std::string&, int*) override { return true; }
  void CloseConnection() override {}
  void OnEngineStateChange(xmpp::XmppEngine::State) override {}
  std::string written;
};

class AnySasl : public xmpp::SaslHandler {
 public:
  // Accepts whatever is offered first, so the made-up mechanism X in the benchmark's features is
  // enough to log in.
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& m, bool) override {
    return m.empty() ? std::string() : m[0];
  }
  std::unique_ptr<xmpp::SaslMechanism> CreateSaslMechanism(const std::string& name) override {
    return std::make_unique<xmpp::SaslCookieMechanism>(name, "u@example.com", "t");
  }
};

class Taker : public xmpp::XmppStanzaHandler {
 public:
  bool HandleStanza(const xmpp::XmlElement*) override { return true; }
};

// Plays the server's side of the login by hand, untimed, then feeds the same stanza repeatedly.
// The output and handlers are declared before the engine that points to them, so they are
// destroyed after it.
void BM_EngineStanzaStream(benchmark::State& state) {
  NullOutput output;
  AnySasl sasl;
  Taker taker;
  xmpp::XmppEngine engine;
  engine.SetOutput(&output);
  engine.SetUser(xmpp::Jid("u@example.com"));
  engine.SetTls(xmpp::TLS_DISABLED);
  engine.SetSaslHandler(&sasl);
  engine.AddStanzaHandler(&taker, xmpp::XmppEngine::HL_TYPE);
  engine.Connect();
  const std::string header =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "version='1.0'>";
  auto feed = [&engine](const std::string& s) { engine.HandleInput(s.data(), s.size()); };
  feed(header +
       "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>X"
       "</mechanism></mechanisms></stream:features>");
  // The server only opens its new stream after the client has opened its own.
  feed("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  feed(header +
       "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
  // The search text is four characters long, so adding 4 lands on the id's first character; for
  // id="7" the substring is 7. The result must carry the id of the engine's own request to be
  // matched with it.
  size_t at = output.written.find("id=\"") + 4;
  feed("<iq type='result' id='" + output.written.substr(at, output.written.find('"', at) - at) +
       "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>u@example.com/r</jid></bind></iq>");
  if (engine.GetState() != xmpp::XmppEngine::STATE_OPEN) {
    state.SkipWithError("engine did not open");
    return;
  }
  std::string stanza = JingleLikeStanza();
  // Inside the stream the header already supplies the default namespace, so the stanza drops its
  // own declaration and keeps its other attributes.
  stanza.replace(0, std::string("<iq xmlns='jabber:client'").size(), "<iq");
  for (auto _ : state) feed(stanza);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stanza.size()));
}
BENCHMARK(BM_EngineStanzaStream);

}  // namespace

BENCHMARK_MAIN();
