// Parses arbitrary text as a remoting description; it must parse or fail cleanly.
#include <cstdint>
#include <string>

#include "duvazedi/protocol/session/content_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string seeded =
      "<description xmlns=\"zadezi:remoting\"><video transport=\"stream\" version=\"" + input +
      "\" codec=\"zip\"/>" + input + "</description>";
  for (const std::string& text : {input, seeded}) {
    std::unique_ptr<xmpp::XmlElement> element = xmpp::XmlElement::Parse(text, nullptr);
    if (!element) continue;
    auto description = duvazedi::protocol::ContentDescription::ParseXml(element.get());
    if (description) description->ToXml();
  }
  return 0;
}
