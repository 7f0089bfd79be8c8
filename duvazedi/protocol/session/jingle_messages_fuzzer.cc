// Parses arbitrary text as a Jingle stanza; any input must parse or fail cleanly, and a
// message that parses must write out and parse again.
#include <cstdint>
#include <string>

#include "duvazedi/protocol/session/jingle_messages.h"

namespace {
const char* const kSeeds[] = {
    "<iq xmlns=\"jabber:client\" from=\"a@b/c\" to=\"d@e/f\" type=\"set\" id=\"1\"><jingle "
    "xmlns=\"urn:xmpp:jingle:1\" sid=\"1\" action=\"session-initiate\"><content "
    "name=\"zevodederi\">"
    "<description xmlns=\"zadezi:remoting\"><control transport=\"stream\" version=\"2\"/><video "
    "transport=\"stream\" version=\"2\" codec=\"vp8\"/><authentication/></description></content>"
    "</jingle></iq>",
    "<iq xmlns=\"jabber:client\" type=\"set\"><jingle xmlns=\"urn:xmpp:jingle:1\" sid=\"9\" "
    "action=\"session-terminate\"><reason><decline/></reason></jingle></iq>",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Random bytes rarely form a stanza; splice them into known ones as well.
  std::string variants[] = {input, std::string(kSeeds[size % 2]).insert(size % 40, input)};
  for (const std::string& text : variants) {
    std::unique_ptr<xmpp::XmlElement> stanza = xmpp::XmlElement::Parse(text, nullptr);
    if (!stanza) continue;
    duvazedi::protocol::JingleMessage message;
    std::string error;
    if (!message.ParseXml(stanza.get(), &error)) continue;
    if (message.to.empty()) message.to = "x@y/z";
    std::unique_ptr<xmpp::XmlElement> again = message.ToXml();
    duvazedi::protocol::JingleMessage reparsed;
    if (!reparsed.ParseXml(again.get(), &error)) __builtin_trap();
  }
  return 0;
}
