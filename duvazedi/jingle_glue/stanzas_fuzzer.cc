// Offers input-built stanzas to the stanza handlers of the signalling layer: IQ reply
// matching with several outstanding requests (one with a time-out), and the
// relay-information answer parser. Every input must be handled or refused without a
// crash, a request's callback must never run twice, and no relay token of any stanza may
// appear in what was logged (the warnings about odd stanzas show them).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/jingle_info_request.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "xmpp/xml_element.h"

namespace {

const char* const kIds[] = {"1", "2", "3", "4", "", "x"};
const char* const kFroms[] = {"bot@example.com/bot", "", "example.com", "evil@example.com/x",
                              "bot@example.com"};
const char* const kTypes[] = {"result", "error", "get", "set", ""};
const char* const kPorts[] = {"3478", "", "x", "-1", "99999999999", "12x", "0", "65536"};
const char* const kBodies[] = {
    "",
    "<query xmlns='zadezi:jingleinfo'/>",
    "<query xmlns='zadezi:jingleinfo'><stun><server host='h' udp='PORT'/><server udp='1'/>"
    "</stun><relay><token>relay-secret-one</token><server host='r'/><server/></relay></query>",
    "<query xmlns='zadezi:jingleinfo'><relay><token/><token>relay-secret-two</token></relay>"
    "<stun/></query>",
    "<x xmlns='urn:other'><token xmlns='zadezi:jingleinfo'>relay-secret-three</token></x>",
    "<query xmlns='other'/>",
    "<error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
    "</error>",
};

template <size_t N>
const char* Pick(const char* const (&table)[N], uint8_t byte) {
  return table[byte % N];
}

std::string BuildStanza(const uint8_t* data, size_t size) {
  uint8_t b[6] = {0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 6 && i < size; ++i) b[i] = data[i];
  std::string body = Pick(kBodies, b[4]);
  size_t port_at = body.find("PORT");
  if (port_at != std::string::npos) body.replace(port_at, 4, Pick(kPorts, b[5]));
  std::string element = (b[0] & 0x80) ? "message" : "iq";
  std::string stanza = "<" + element;
  if (*Pick(kTypes, b[1])) stanza += " type='" + std::string(Pick(kTypes, b[1])) + "'";
  if (*Pick(kIds, b[2])) stanza += " id='" + std::string(Pick(kIds, b[2])) + "'";
  if (*Pick(kFroms, b[3])) stanza += " from='" + std::string(Pick(kFroms, b[3])) + "'";
  return stanza + ">" + body + "</" + element + ">";
}

// The relay tokens in |stanza| and below, and every other piece of its text (names,
// attribute values, other bodies), which the warnings may show as they are.
void CollectText(const xmpp::XmlElement& stanza, std::vector<std::string>* tokens,
                 std::vector<std::string>* other) {
  static const xmpp::QName kToken("zadezi:jingleinfo", "token");
  if (stanza.Name() == kToken) {
    tokens->push_back(stanza.BodyText());
  } else {
    other->push_back(stanza.BodyText());
  }
  other->push_back(stanza.Name().Namespace());
  other->push_back(stanza.Name().LocalPart());
  for (const auto& [name, value] : stanza.Attrs()) {
    other->push_back(name.Merged());
    other->push_back(value);
  }
  for (const xmpp::XmlElement* child = stanza.FirstElement(); child; child = child->NextElement()) {
    CollectText(*child, tokens, other);
  }
}

// Whether finding |token| in the log proves a leak: it is long enough to be told apart,
// made of the characters of real tokens (so it cannot straddle markup), and no other
// text of the stanzas holds it.
bool Telling(const std::string& token, const std::vector<std::string>& other) {
  if (token.size() < 6) return false;
  for (char c : token) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' &&
        c != '~' && c != '+') {
      return false;
    }
  }
  for (const std::string& text : other) {
    if (text.find(token) != std::string::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_INFO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every line is kept for the check below, and none reaches the output.
  logging::ScopedLogCapture log;
  std::vector<std::string> tokens, other_text;
  base::MessageLoop loop;
  duvazedi::FakeSignalStrategy signal("host@example.com/zevodederi");
  {
    duvazedi::JingleInfoRequest info(&signal);  // sends id 1, no addressee
    int info_calls = 0;
    info.Send([&info_calls](const std::string&, const std::vector<std::string>&,
                            const std::vector<duvazedi::StunServerAddress>&) { ++info_calls; });
    duvazedi::IqSender sender(&signal);
    std::vector<int> calls(3, 0);
    std::vector<std::unique_ptr<duvazedi::IqRequest>> requests;
    const char* const kAddressees[] = {"bot@example.com/bot", "bot@example.com/bot", ""};
    for (int i = 0; i < 3; ++i) {
      auto body = std::make_unique<xmpp::XmlElement>(xmpp::QName("urn:t", "q"), true);
      requests.push_back(
          sender.SendIq("get", kAddressees[i], std::move(body),
                        [&calls, &requests, i](duvazedi::IqRequest*, const xmpp::XmlElement*) {
                          ++calls[i];
                          if (i == 1) requests[1].reset();  // a callback that destroys its request
                        }));
    }
    requests[0]->SetTimeout(base::TimeDelta::FromMilliseconds(0));

    // Up to a few stanzas per input: six bytes each, or the raw input as XML.
    auto deliver = [&](const xmpp::XmlElement& stanza) {
      CollectText(stanza, &tokens, &other_text);
      signal.Deliver(stanza);
    };
    for (size_t offset = 0; offset < size && offset < 60; offset += 6) {
      std::unique_ptr<xmpp::XmlElement> wrapper(xmpp::XmlElement::ForStr(
          "<s xmlns='jabber:client'>" + BuildStanza(data + offset, size - offset) + "</s>"));
      deliver(*wrapper->FirstElement());
      if (offset == 12) loop.RunUntilIdle();
    }
    std::unique_ptr<xmpp::XmlElement> raw(
        xmpp::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
    if (raw) deliver(*raw);
    loop.RunUntilIdle();
    for (int c : calls) {
      if (c > 1) __builtin_trap();
    }
    if (info_calls > 1) __builtin_trap();
    const std::string logged = log.Text();
    for (const std::string& token : tokens) {
      if (Telling(token, other_text) && logged.find(token) != std::string::npos) {
        std::fprintf(stderr, "relay token \"%s\" was logged:\n%s\n", token.c_str(), logged.c_str());
        __builtin_trap();
      }
    }
  }
  return 0;
}
