/*
 * Makes two random secrets for each gate and checks a page's hello against them. Check tries the
 * session key first and the ticket second; the first match on the ticket marks it used and hands
 * out the session key, which then opens the gate as often as it is presented. Bad JSON, a wrong op
 * and a wrong secret all give the same kUnknown.
 */
#include "tools/plugin_container/page_gate.h"

#include <json-glib/json-glib.h>
#include <sys/random.h>

#include <memory>

namespace duvazedi {
namespace {

struct ParserDeleter {
  void operator()(JsonParser* parser) const { g_object_unref(parser); }
};

// Compares without stopping at the first difference, so timing tells nothing.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Equal bytes XOR to 0, and OR keeps any bit once set: 'a' against 'b' gives 3, so diff stays
  // nonzero to the end.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The string member |name| of the hello, or empty.
std::string HelloMember(JsonObject* hello, const char* name) {
  JsonNode* node = json_object_get_member(hello, name);
  // A member of another type, such as "ticket":1, counts as absent.
  if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
    return std::string();
  }
  return json_node_get_string(node);
}

}  // namespace

std::string RandomSecret() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    // The kernel may give fewer bytes than asked, or -1 when interrupted; only a positive count
    // moves the fill position.
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

PageGate::PageGate() : ticket_(RandomSecret()), session_(RandomSecret()) {}

PageGate::Answer PageGate::Check(const std::string& hello, std::string* session) {
  session->clear();
  std::unique_ptr<JsonParser, ParserDeleter> parser(json_parser_new());
  if (!json_parser_load_from_data(parser.get(), hello.data(), static_cast<gssize>(hello.size()),
                                  nullptr)) {
    return Answer::kUnknown;
  }
  JsonNode* root = json_parser_get_root(parser.get());
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return Answer::kUnknown;
  JsonObject* object = json_node_get_object(root);
  if (HelloMember(object, "op") != "hello") return Answer::kUnknown;
  const std::string presented_session = HelloMember(object, "session");
  if (!presented_session.empty() && SameSecret(presented_session, session_)) return Answer::kOpen;
  const std::string ticket = HelloMember(object, "ticket");
  if (ticket.empty() || !SameSecret(ticket, ticket_)) return Answer::kUnknown;
  // Tested after the match, so only a holder of the real ticket sees kUsed, and a wrong guess does
  // not spend it.
  if (ticket_used_) return Answer::kUsed;
  ticket_used_ = true;
  *session = session_;
  return Answer::kOpen;
}

}  // namespace duvazedi
