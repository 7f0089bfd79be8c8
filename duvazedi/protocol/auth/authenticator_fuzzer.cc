// Drives the host's authenticators with hostile messages: raw text, and real client
// exchanges with one message corrupted. Whatever arrives, the host must end in a clean
// state (never crash, never accept without being able to secure channels).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/authenticator.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "xmpp/xml_element.h"

namespace {

using duvazedi::protocol::AuthenticationMethod;
using duvazedi::protocol::Authenticator;

constexpr char kJid[] = "helper@example.test/c";
constexpr char kCode[] = "12345654321";

// Built on the first input and reused for later ones, so the credentials are fetched once per
// process. The pointer is never deleted, so no destructor runs at exit.
duvazedi::protocol::It2MeHostAuthenticatorFactory* Factory() {
  static duvazedi::protocol::It2MeHostAuthenticatorFactory* factory = [] {
    const auto& credentials = duvazedi::protocol::test::HostCredentials::Get();
    return new duvazedi::protocol::It2MeHostAuthenticatorFactory(credentials.cert, *credentials.key,
                                                                 kCode);
  }();
  return factory;
}

void CheckFinalState(const Authenticator& host) {
  // The state is tested first because CreateChannelAuthenticator may be called only in ACCEPTED.
  // The trap turns an accepted host without a channel authenticator into a crash that the fuzzer
  // reports.
  if (host.state() == Authenticator::ACCEPTED && !host.CreateChannelAuthenticator())
    __builtin_trap();
}

// Applies |noise| to |text|: each pair of bytes overwrites one position, or inserts or
// deletes there, so most results are near-valid XML.
std::string Corrupt(std::string text, const std::string& noise) {
  // An odd last byte of |noise| is ignored. Deletions can empty |text|, and the loop must then
  // stop, because the next line takes a remainder by its size.
  for (size_t i = 0; i + 1 < noise.size() && !text.empty(); i += 2) {
    // The multiplication spreads a byte over texts longer than 256 characters: byte 3 gives 23757,
    // which is position 57 in a text of 100.
    size_t pos = static_cast<unsigned char>(noise[i]) * 7919u % text.size();
    char c = noise[i + 1];
    // The byte to write also selects the edit: '<' (60) overwrites, '=' (61) is inserted and '>'
    // (62) deletes.
    switch (static_cast<unsigned char>(c) % 3) {
      case 0:
        text[pos] = c;
        break;
      case 1:
        text.insert(pos, 1, c);
        break;
      default:
        text.erase(pos, 1);
        break;
    }
  }
  return text;
}

void RawTextScenario(const std::string& input) {
  std::unique_ptr<xmpp::XmlElement> first = xmpp::XmlElement::Parse(input, nullptr);
  std::unique_ptr<Authenticator> host = Factory()->CreateAuthenticator(kJid, first.get());
  if (first) host->ProcessMessage(first.get());
  // Taking the reply can itself move the host to ACCEPTED, as it does in version 1, so this comes
  // before the final check.
  if (host->state() == Authenticator::MESSAGE_READY) host->GetNextMessage();
  CheckFinalState(*host);
}

void CorruptedExchangeScenario(uint8_t selector, const std::string& noise) {
  std::vector<AuthenticationMethod> methods;
  if (selector & 1)
    methods.push_back(AuthenticationMethod::Spake2(AuthenticationMethod::HMAC_SHA256));
  methods.push_back(AuthenticationMethod::Spake2(AuthenticationMethod::NONE));
  auto client = duvazedi::protocol::NegotiatingAuthenticator::CreateForClient(
      "tag", (selector & 2) ? kCode : "99999", methods);
  // Bits 2 and 3 choose the message to corrupt. Selector 6 means plain only, the right code, and
  // corruption of message 1, the host's first reply.
  int corrupt_at = (selector >> 2) % 4;

  std::unique_ptr<Authenticator> host;
  Authenticator* sender = client.get();
  for (int step = 0; step < 8; ++step) {
    if (sender->state() != Authenticator::MESSAGE_READY) break;
    std::string text = sender->GetNextMessage()->Str();
    if (step == corrupt_at) text = Corrupt(text, noise);
    std::unique_ptr<xmpp::XmlElement> message = xmpp::XmlElement::Parse(text, nullptr);
    if (!message) break;
    Authenticator* receiver;
    if (!host) {
      // The host is created from the message as received, so a corrupted first message also
      // exercises the factory's choice of version.
      host = Factory()->CreateAuthenticator(kJid, message.get());
      receiver = host.get();
    } else {
      receiver = sender == client.get() ? host.get() : client.get();
    }
    // ProcessMessage is allowed only in WAITING_MESSAGE, so an exchange that has reached any other
    // state ends here.
    if (receiver->state() != Authenticator::WAITING_MESSAGE) break;
    receiver->ProcessMessage(message.get());
    sender = receiver;
  }
  if (host) CheckFinalState(*host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The top bit of the first byte picks the scenario; in the exchange, the low four bits of that
  // byte are used as the selector.
  if (data[0] & 0x80)
    RawTextScenario(rest);
  else
    CorruptedExchangeScenario(data[0], rest);
  return 0;
}
