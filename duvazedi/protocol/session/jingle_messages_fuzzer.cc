// Parses arbitrary text as a Jingle stanza. Any input must parse or fail cleanly; a
// message that parses is written out, parsed again and must come back the same, field by
// field (addresses, ports, credentials and preferences of every candidate included).
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/logging.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "duvazedi/protocol/session/testing/message_difference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<xmpp::XmlElement> stanza = xmpp::XmlElement::Parse(text, nullptr);
  if (!stanza) return 0;
  duvazedi::protocol::JingleMessage message;
  std::string error;
  if (!message.ParseXml(stanza.get(), &error)) return 0;
  if (message.to.empty()) message.to = "x@y/z";  // the writer needs an addressee
  std::unique_ptr<xmpp::XmlElement> written = message.ToXml();
  duvazedi::protocol::JingleMessage reparsed;
  if (!reparsed.ParseXml(written.get(), &error)) {
    std::fprintf(stderr, "written message does not parse: %s\n%s\n", error.c_str(),
                 written->Str().c_str());
    __builtin_trap();
  }
  std::string difference = duvazedi::protocol::MessageDifference(message, reparsed);
  if (!difference.empty()) {
    std::fprintf(stderr, "round trip changed the message: %s\n%s\n", difference.c_str(),
                 written->Str().c_str());
    __builtin_trap();
  }
  return 0;
}
