// The XMPP login as the host makes it (the engine with the token pre-authentication), for
// each token service, against a server the input plays: for each step (stream header,
// features, the STARTTLS answer, the SASL answer, the bind result, the session result) it
// picks a right answer or one of several wrong ones, and it may slip odd stanzas in.
//
// Checked: the stream opens exactly when every step was answered rightly (TLS before any
// credential, the mechanism that matches the token service, a bind result with the
// request's id and a full JID, a session result if the server required a session); the
// auth element names that mechanism, carries the service (or none for an empty one) and,
// in Base64, exactly NUL user NUL token; no other mechanism (PLAIN) is ever chosen; the
// token never appears in clear in what the client writes or logs.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/fuzz_input.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/jingle_glue/zidi_token_pre_xmpp_auth.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine.h"

namespace {

constexpr char kUser[] = "user@example.com";
constexpr char kToken[] = "Tok3n-that-must-stay-secret";
constexpr char kAuthNs[] = "http://www.zeradovi.com/vorm/protocol/auth";
const char* const kServices[] = {"oauth2", "OAuth2", "", "chromiumsync"};

[[noreturn]] void Fail(const std::string& what, const std::string& written) {
  std::fprintf(stderr, "%s\nclient wrote: %s\n", what.c_str(), written.c_str());
  __builtin_trap();
}

class Output : public xmpp::XmppEngine::Output {
 public:
  bool WriteOutput(const std::string& bytes, int*) override {
    written += bytes;
    pending += bytes;
    return true;
  }
  bool StartTls(const std::string&, int*) override {
    tls_started = true;
    return true;
  }
  void CloseConnection() override { closed = true; }
  void OnEngineStateChange(xmpp::XmppEngine::State state) override {
    if (state == xmpp::XmppEngine::STATE_OPEN) opened = true;
  }
  // What the client wrote since the last call.
  std::string Take() {
    std::string out;
    out.swap(pending);
    return out;
  }

  std::string written;
  std::string pending;
  bool tls_started = false;
  bool closed = false;
  bool opened = false;
};

// Most often 0, the right answer, once the input runs out.
uint8_t Choice(base::FuzzInput* in, uint8_t options) { return in->Byte() % options; }

const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s' from='example.com' version='1.0'>";

// What the server may send behind an answer, in the same read; none of it may change the
// login (on a stream that restarts after the answer it must be dropped).
const char* const kNoise[] = {
    "",
    "<message from='mallory@example.com/x'><body>hi</body></message>",
    "<iq type='result' id='1'/>",
    " ",
};

// The id of the last "iq" the client wrote, or "".
std::string LastIqId(const std::string& written) {
  size_t at = written.rfind("<iq ");
  if (at == std::string::npos) return std::string();
  size_t id = written.find("id=\"", at);
  if (id == std::string::npos) return std::string();
  id += 4;
  return written.substr(id, written.find('"', id) - id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_INFO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::FuzzInput in(data, size);
  logging::ScopedLogCapture log;
  const std::string service = kServices[Choice(&in, 4)];
  const std::string mechanism = duvazedi::ZidiTokenPreXmppAuth::MechanismForService(service);
  duvazedi::ZidiTokenPreXmppAuth auth(kUser, kToken, service, mechanism, kAuthNs);
  Output output;
  xmpp::XmppEngine engine;
  engine.SetOutput(&output);
  engine.SetUser(xmpp::Jid(kUser));
  engine.SetRequestedResource("zevodederi");
  engine.SetTls(xmpp::TLS_REQUIRED);
  engine.SetSaslHandler(&auth);
  engine.Connect();

  auto send = [&](const std::string& answer) {
    uint8_t noise = Choice(&in, 16);
    std::string bytes = answer;
    if (noise < sizeof(kNoise) / sizeof(kNoise[0])) bytes += kNoise[noise];
    engine.HandleInput(bytes.data(), bytes.size());
  };
  auto running = [&] { return engine.GetState() != xmpp::XmppEngine::STATE_CLOSED; };
  bool all_right = true;
  auto pick = [&](uint8_t options) {
    uint8_t c = Choice(&in, options);
    if (c != 0) all_right = false;
    return c;
  };

  // Stream header and the first features: STARTTLS, required or not, or no TLS at all.
  const char* const kFirstFeatures[] = {
      "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
      "</starttls></stream:features>",
      "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>"
      "X-OAUTH2</mechanism><mechanism>X-ZADEZI-TOKEN</mechanism></mechanisms></stream:features>",
      "<stream:features/>",
  };
  if (output.Take().find("<stream:stream") == std::string::npos)
    Fail("no stream header", output.written);
  const bool old_version = Choice(&in, 8) == 7;
  if (old_version) all_right = false;
  send(std::string(old_version ? "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
                                 "version='0.9'>"
                               : kHeader) +
       kFirstFeatures[pick(3)]);
  if (running() && all_right) {
    if (output.Take().find("<starttls") == std::string::npos)
      Fail("STARTTLS not asked for", output.written);
    const char* const kTlsAnswers[] = {"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
                                       "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
                                       "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"};
    send(kTlsAnswers[pick(3)]);
    if (running() && all_right) {
      if (!output.tls_started) Fail("TLS not started after proceed", output.written);
      if (Choice(&in, 8) == 7) {
        all_right = false;  // the handshake never finishes
      } else {
        engine.TlsConnected();
      }
    }
  }
  // Until TLS is up, nothing of the credentials may have gone out.
  if (!engine.IsEncrypted() && output.written.find("<auth") != std::string::npos)
    Fail("auth sent before TLS", output.written);

  // SASL: the mechanisms the server offers, then its answer.
  if (running() && all_right) {
    output.Take();
    const char* const kOffers[] = {
        "<mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism>"
        "<mechanism>X-ZADEZI-TOKEN</mechanism>",
        "<mechanism>PLAIN</mechanism>",
        "<mechanism>SCRAM-SHA-1</mechanism><mechanism>X-OAUTH2"
        "</mechanism>",
        "<mechanism>X-ZADEZI-TOKEN</mechanism>", ""};
    uint8_t offer = Choice(&in, 5);
    const bool offered = offer == 0 || (offer == 2 && mechanism == "X-OAUTH2") ||
                         (offer == 3 && mechanism == "X-ZADEZI-TOKEN");
    if (!offered) all_right = false;
    send(std::string(kHeader) +
         "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + kOffers[offer] +
         "</mechanisms></stream:features>");
    std::string sent = output.Take();
    if (sent.find("mechanism=\"PLAIN\"") != std::string::npos) Fail("PLAIN chosen", output.written);
    if (!offered && sent.find("<auth") != std::string::npos)
      Fail("auth sent with a mechanism the server did not offer", output.written);
    if (offered && running()) {
      std::unique_ptr<xmpp::XmlElement> wrapper(
          xmpp::XmlElement::ForStr("<s xmlns='jabber:client'>" + sent + "</s>"));
      const xmpp::XmlElement* auth_element =
          wrapper ? wrapper->FirstNamed(xmpp::QName(xmpp::kNsSasl, "auth")) : nullptr;
      if (!auth_element) Fail("no auth element", output.written);
      if (auth_element->Attr(xmpp::QName("", "mechanism")) != mechanism)
        Fail("wrong mechanism for service \"" + service + "\"", output.written);
      if (auth_element->HasAttr(xmpp::QName(kAuthNs, "service")) == service.empty() ||
          auth_element->Attr(xmpp::QName(kAuthNs, "service")) != service) {
        Fail("service attribute wrong", output.written);
      }
      std::string payload;
      if (!xmpp::Base64Decode(auth_element->BodyText(), &payload) ||
          payload != std::string(1, '\0') + kUser + std::string(1, '\0') + kToken) {
        Fail("auth payload wrong", output.written);
      }
      const char* const kSaslAnswers[] = {
          "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
          "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
          "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AAAA</challenge>",
          "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"};
      uint8_t answer = Choice(&in, 4);
      if (answer == 1) all_right = false;
      send(kSaslAnswers[answer]);
      // A challenge is answered (by aborting); a proceed is ignored; both leave SASL open
      // for the server's verdict.
      if (answer >= 2 && running()) {
        uint8_t verdict = Choice(&in, 2);
        if (verdict == 1) all_right = false;
        send(kSaslAnswers[verdict]);
      }
    }
  }

  // Bind, then session when required.
  if (running() && all_right) {
    output.Take();
    const char* const kBindFeatures[] = {
        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><session "
        "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>",
        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><session "
        "xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session></stream:features>",
        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>",
        "<stream:features><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>",
    };
    uint8_t features = Choice(&in, 4);
    if (features == 3) all_right = false;
    const bool session_required = features == 0;
    send(std::string(kHeader) + kBindFeatures[features]);
    std::string id = LastIqId(output.Take());
    if (running() && features != 3) {
      if (id.empty()) Fail("no bind request", output.written);
      const char* const kJids[] = {"user@example.com/zevodederi42", "user@example.com", "@/",
                                   "other@example.org/r"};
      uint8_t jid = Choice(&in, 4);
      if (jid == 1 || jid == 2) all_right = false;
      uint8_t how = pick(3);  // right id, wrong id, error
      send("<iq type='" + std::string(how == 2 ? "error" : "result") + "' id='" +
           (how == 1 ? id + "x" : id) + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
           kJids[jid] + "</jid></bind></iq>");
      if (running() && all_right && session_required) {
        std::string session_id = LastIqId(output.Take());
        if (session_id.empty() || session_id == id) Fail("no session request", output.written);
        uint8_t answer = pick(3);
        send("<iq type='" + std::string(answer == 2 ? "error" : "result") + "' id='" +
             (answer == 1 ? session_id + "x" : session_id) + "'/>");
      }
      if (engine.GetState() == xmpp::XmppEngine::STATE_OPEN && !engine.FullJid().IsFull()) {
        Fail("open with a bound JID that is not full", output.written);
      }
    }
  }

  const bool open = engine.GetState() == xmpp::XmppEngine::STATE_OPEN;
  if (open != all_right) {
    Fail(std::string("stream ") + (open ? "opened" : "did not open") +
             (all_right ? " after right answers" : " after a wrong answer"),
         output.written);
  }
  if (output.written.find(kToken) != std::string::npos)
    Fail("token written in clear", output.written);
  const std::string logged = log.Text();
  if (logged.find(kToken) != std::string::npos ||
      logged.find(xmpp::Base64Encode(std::string(1, '\0') + kUser + std::string(1, '\0') +
                                     kToken)) != std::string::npos) {
    Fail("token logged:\n" + logged, output.written);
  }
  if (running()) engine.Disconnect();
  return 0;
}
