// Feeds arbitrary server bytes to the XMPP engine: before the stream opens, during the
// login, and as stanzas once logged in, split at input-chosen points. Whatever arrives,
// the engine must close cleanly or keep going; it must never crash or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/logging.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine.h"

namespace {

class FuzzOutput : public xmpp::XmppEngine::Output {
 public:
  bool WriteOutput(const std::string& bytes, int*) override {
    written += bytes;
    return true;
  }
  bool StartTls(const std::string&, int*) override { return true; }
  void CloseConnection() override { closed = true; }
  void OnEngineStateChange(xmpp::XmppEngine::State) override {}

  std::string written;
  bool closed = false;
};

class FuzzSasl : public xmpp::SaslHandler {
 public:
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms, bool) override {
    return mechanisms.empty() ? std::string() : mechanisms.front();
  }
  std::unique_ptr<xmpp::SaslMechanism> CreateSaslMechanism(const std::string& name) override {
    return std::make_unique<xmpp::SaslCookieMechanism>(name, "u@example.com", "t");
  }
};

class FuzzHandler : public xmpp::XmppStanzaHandler {
 public:
  FuzzHandler(xmpp::XmppEngine* engine, bool take) : engine_(engine), take_(take) {}
  bool HandleStanza(const xmpp::XmlElement* stanza) override {
    // Touch the tree the way real handlers do.
    std::string text = stanza->Str();
    for (const xmpp::XmlElement* child = stanza->FirstElement(); child;
         child = child->NextElement()) {
      text += child->BodyText();
    }
    if (stanza->Attr(xmpp::kQnType) == "set" && stanza->Attr(xmpp::kQnId) == "close") {
      engine_->Disconnect();
    }
    return take_ && !text.empty() && (text.size() & 1);
  }

 private:
  xmpp::XmppEngine* engine_;
  bool take_;
};

const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s' from='example.com' version='1.0'>";

void Feed(xmpp::XmppEngine* engine, const std::string& bytes, uint8_t split) {
  size_t step = split ? split : bytes.size() + 1;
  for (size_t offset = 0; offset < bytes.size(); offset += step) {
    std::string piece = bytes.substr(offset, step);
    engine->HandleInput(piece.data(), piece.size());
  }
}

// Pieces of plausible stream text. Inputs whose first byte has its top bit set are read as
// a list of piece numbers, so random inputs also reach the stanza and login paths.
const char* const kPieces[] = {
    "<iq type='get' id='1' from='a@b/c'>",
    "<iq type='result' id='2'>",
    "</iq>",
    "<message to='u@example.com'><body>",
    "</body></message>",
    "<presence/>",
    "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
    "</stream:stream>",
    "<query xmlns='zadezi:jingleinfo'>",
    "</query>",
    "&amp;",
    "&lt;",
    "&bogus;",
    "<!DOCTYPE x>",
    "<!ENTITY a 'b'>",
    "<a:b xmlns:a='urn:a' a:c='d'>",
    "</a:b>",
    "text",
    "<iq type='set' id='close'/>",
    "<x xmlns=''/>",
    "<?pi data?>",
    "<!-- c -->",
    "\xff",
    "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
    "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
    "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AA==</challenge>",
    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
};

std::string FromPieces(const std::string& input) {
  std::string out;
  for (unsigned char c : input) out += kPieces[c % (sizeof(kPieces) / sizeof(kPieces[0]))];
  return out;
}

}  // namespace

// Bad input is logged by design; thousands of runs would drown the output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 4;
  const uint8_t split = data[1];
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[0] & 0x80) input = FromPieces(input);

  FuzzOutput output;
  FuzzSasl sasl;
  xmpp::XmppEngine engine;
  engine.SetOutput(&output);
  engine.SetUser(xmpp::Jid("u@example.com"));
  engine.SetRequestedResource("r");
  engine.SetTls(xmpp::TLS_DISABLED);
  engine.SetSaslHandler(&sasl);
  engine.SetMaxStanzaBytes(4096);
  FuzzHandler peek(&engine, false), taker(&engine, true);
  engine.AddStanzaHandler(&peek, xmpp::XmppEngine::HL_PEEK);
  engine.AddStanzaHandler(&taker, xmpp::XmppEngine::HL_TYPE);
  engine.Connect();

  std::string prefix;
  if (mode >= 1) prefix += kHeader;
  if (mode >= 2) {
    prefix +=
        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>X"
        "</mechanism></mechanisms></stream:features>";
  }
  if (mode >= 3) {
    Feed(&engine, prefix, 0);
    prefix.clear();
    // The server opens its new stream only after the client has opened its own.
    Feed(&engine, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", 0);
    Feed(&engine,
         std::string(kHeader) +
             "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
             "</stream:features>",
         0);
    // Answer the bind request with its own id, so the fuzz input arrives as stanzas.
    size_t at = output.written.rfind("id=\"");
    if (at != std::string::npos) {
      at += 4;
      std::string id = output.written.substr(at, output.written.find('"', at) - at);
      Feed(&engine,
           "<iq type='result' id='" + id +
               "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>u@example.com/r</jid>"
               "</bind></iq>",
           0);
    }
    // The deep paths need an open engine; a setup that no longer opens is a bug here.
    if (engine.GetState() != xmpp::XmppEngine::STATE_OPEN) __builtin_trap();
  }
  Feed(&engine, prefix + input, split);
  engine.RemoveStanzaHandler(&peek);
  engine.RemoveStanzaHandler(&taker);
  if (engine.GetState() != xmpp::XmppEngine::STATE_CLOSED) engine.Disconnect();

  // The same bytes as a document.
  std::unique_ptr<xmpp::XmlElement> element(xmpp::XmlElement::ForStr(input));
  if (element) {
    std::unique_ptr<xmpp::XmlElement> again(xmpp::XmlElement::ForStr(element->Str()));
    if (!again) __builtin_trap();  // what we write must parse
  }
  return 0;
}
