// The stream parser must come to the same outcome however TCP cuts the stream: the same
// events (text may come in other pieces, so it is joined), the same stanzas skipped, the
// same error. The first byte picks small bounds (so that stanzas cross them) and whether
// a stream header comes first; the next gives the number of cuts, each two bytes of offset;
// the rest is the stream. It is parsed whole, at the cuts, and byte by byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xmpp/xml_parser.h"

namespace {

class Recorder : public xmpp::XmlParseHandler {
 public:
  void StartElement(xmpp::XmlParser*, int depth, const xmpp::QName& name,
                    const Attributes& attributes) override {
    std::string event = "start " + std::to_string(depth) + " " + name.Merged();
    for (const auto& [attr, value] : attributes) event += " " + attr.Merged() + "=" + value;
    events.push_back(event);
  }
  void EndElement(xmpp::XmlParser*, int depth, const xmpp::QName& name) override {
    events.push_back("end " + std::to_string(depth) + " " + name.Merged());
  }
  void CharacterData(xmpp::XmlParser*, int depth, const char* text, size_t length) override {
    const std::string head = "text " + std::to_string(depth) + " ";
    if (events.empty() || events.back().compare(0, head.size(), head) != 0) events.push_back(head);
    events.back().append(text, length);
  }
  void StanzaSkipped(xmpp::XmlParser*, int reason) override {
    events.push_back("skipped " + std::to_string(reason));
  }
  // Expat words a syntax error by what it had in hand when it met it; only the error
  // itself must not depend on the cutting.
  void Error(xmpp::XmlParser*, int code, const std::string& message) override {
    events.push_back("error " + std::to_string(code) +
                     (code == xmpp::XmlParser::ERROR_SYNTAX ? std::string() : " " + message));
  }

  std::vector<std::string> events;
};

std::vector<std::string> Outcome(const xmpp::XmlParser::Options& options, const std::string& input,
                                 const std::vector<size_t>& cuts) {
  Recorder recorder;
  xmpp::XmlParser parser(&recorder, options);
  size_t start = 0;
  for (size_t cut : cuts) {
    parser.Parse(input.data() + start, cut - start, false);
    start = cut;
  }
  parser.Parse(input.data() + start, input.size() - start, false);
  parser.Parse("", 0, true);
  recorder.events.push_back("skipped stanzas " + std::to_string(parser.skipped_stanzas()));
  return recorder.events;
}

void Compare(const std::vector<std::string>& whole, const std::vector<std::string>& cut,
             const char* how) {
  if (whole == cut) return;
  size_t i = 0;
  while (i < whole.size() && i < cut.size() && whole[i] == cut[i]) ++i;
  auto shown = [](const std::vector<std::string>& events, size_t i) {
    if (i >= events.size()) return std::string("(none)");
    std::string out;
    for (unsigned char c : events[i]) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  };
  std::fprintf(stderr, "fed %s, event %zu differs:\n  whole: %s\n  cut:   %s\n", how, i,
               shown(whole, i).c_str(), shown(cut, i).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  xmpp::XmlParser::Options options;
  options.max_stanza_bytes = 16 + data[0] % 16 * 8;
  options.max_markup_bytes = options.max_stanza_bytes + (data[0] & 0x40 ? 64 : 0);
  options.max_depth = 3 + data[0] % 5;
  const size_t cut_count = data[1] % 8;
  size_t pos = 2;
  std::vector<uint16_t> offsets;
  for (size_t i = 0; i < cut_count && pos + 1 < size; ++i, pos += 2) {
    offsets.push_back(static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]));
  }
  std::string input = (data[0] & 0x80) ? "<stream:stream xmlns='jabber:client' "
                                         "xmlns:stream='http://etherx.jabber.org/streams'>"
                                       : "";
  input.append(reinterpret_cast<const char*>(data + pos), size - pos);

  std::vector<size_t> cuts;
  for (uint16_t offset : offsets) cuts.push_back(input.empty() ? 0 : offset % input.size());
  std::sort(cuts.begin(), cuts.end());

  const std::vector<std::string> whole = Outcome(options, input, {});
  Compare(whole, Outcome(options, input, cuts), "at the cuts");
  if (input.size() <= 4096) {
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < input.size(); ++i) every_byte.push_back(i);
    Compare(whole, Outcome(options, input, every_byte), "byte by byte");
  }
  return 0;
}
