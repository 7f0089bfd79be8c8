// Text forms that must read back as what was written: JIDs (parsed, or built from parts),
// Base64, and host:port. For any input, whatever parses is written out again and must
// parse to the same value.
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/host_port.h"
#include "xmpp/base64.h"
#include "xmpp/jid.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "%s: \"%s\"\n", what.c_str(), text.c_str());
  __builtin_trap();
}

void CheckJid(const xmpp::Jid& jid, const std::string& source) {
  if (!jid.IsValid()) {
    if (!jid.Str().empty() || !jid.node().empty() || !jid.resource().empty())
      Fail("an invalid JID has parts", source);
    return;
  }
  xmpp::Jid again(jid.Str());
  if (!(again == jid)) Fail("JID " + jid.Str() + " reads back as " + again.Str(), source);
  xmpp::Jid bare(jid.BareJid().Str());
  if (!(bare == jid.BareJid()) || !bare.IsBare() || !bare.BareEquals(jid))
    Fail("bare JID does not read back", source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  CheckJid(xmpp::Jid(input), input);
  // The input cut in three at its first two NUL bytes: node, domain, resource.
  size_t a = input.find('\0');
  size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
  if (b != std::string::npos) {
    CheckJid(xmpp::Jid(input.substr(0, a), input.substr(a + 1, b - a - 1), input.substr(b + 1)),
             input);
  }

  std::string decoded;
  if (!xmpp::Base64Decode(xmpp::Base64Encode(input), &decoded) || decoded != input)
    Fail("Base64 of the input does not decode to it", input);
  if (xmpp::Base64Decode(input, &decoded)) {
    std::string again;
    if (!xmpp::Base64Decode(xmpp::Base64Encode(decoded), &again) || again != decoded)
      Fail("decoded Base64 does not survive a second round", input);
  } else if (!decoded.empty()) {
    Fail("a refused Base64 text left output", input);
  }

  std::string host;
  int port = 0;
  if (net::ParseHostPort(input, &host, &port)) {
    const std::string formatted = net::FormatHostPort(host, port);
    std::string again_host;
    int again_port = 0;
    if (!net::ParseHostPort(formatted, &again_host, &again_port) || again_host != host ||
        again_port != port) {
      Fail("host:port " + formatted + " does not read back", input);
    }
  }
  return 0;
}
