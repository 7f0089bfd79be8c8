// Parses arbitrary text as a remoting description. Any input must parse or fail cleanly;
// a description that parses is written out, parsed again and must come back the same:
// every channel configuration, in order, the extensions and the authentication element.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/logging.h"
#include "duvazedi/protocol/session/content_description.h"
#include "duvazedi/protocol/session/testing/message_difference.h"

// Rejected descriptions are logged by design; thousands of runs would drown the output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<xmpp::XmlElement> element = xmpp::XmlElement::Parse(text, nullptr);
  if (!element) return 0;
  auto description = duvazedi::protocol::ContentDescription::ParseXml(element.get());
  if (!description) return 0;
  std::unique_ptr<xmpp::XmlElement> written = description->ToXml();
  auto reparsed = duvazedi::protocol::ContentDescription::ParseXml(written.get());
  std::string difference =
      duvazedi::protocol::DescriptionDifference(description.get(), reparsed.get());
  if (!difference.empty()) {
    std::fprintf(stderr, "round trip changed the description: %s\n%s\n", difference.c_str(),
                 written->Str().c_str());
    __builtin_trap();
  }
  return 0;
}
