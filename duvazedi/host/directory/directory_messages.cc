#include "duvazedi/host/directory/directory_messages.h"

#include "xmpp/xml_element.h"

namespace duvazedi {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets other files link to it.
const char kDirectoryNamespace[] = "zadezi:remoting";

xmpp::QName DirectoryQName(const char* local_name) {
  return xmpp::QName(kDirectoryNamespace, local_name);
}

namespace {

std::unique_ptr<xmpp::XmlElement> TextElement(const char* name, const std::string& text) {
  auto element = std::make_unique<xmpp::XmlElement>(DirectoryQName(name));
  element->SetBodyText(text);
  return element;
}

}  // namespace

std::string RegistrationSignedMessage(const std::string& jid, const std::string& time_text) {
  return jid + " " + time_text;
}

std::unique_ptr<xmpp::XmlElement> MakeRegisterSupportHost(const std::string& public_key,
                                                          const std::string& time_text,
                                                          const std::string& signature,
                                                          const std::string& support_id) {
  auto body = std::make_unique<xmpp::XmlElement>(DirectoryQName("register-support-host"), true);
  body->AddElement(TextElement("public-key", public_key));
  auto signature_element = TextElement("signature", signature);
  signature_element->SetAttr(DirectoryQName("time"), time_text);
  body->AddElement(std::move(signature_element));
  if (!support_id.empty()) body->AddElement(TextElement("support-id", support_id));
  return body;
}

bool ParseRegisterSupportHost(const xmpp::XmlElement& iq, SupportHostRegistration* out,
                              std::string* error) {
  const xmpp::XmlElement* body = iq.FirstNamed(DirectoryQName("register-support-host"));
  if (!body) {
    *error = "no register-support-host element";
    return false;
  }
  const xmpp::XmlElement* key = body->FirstNamed(DirectoryQName("public-key"));
  const xmpp::XmlElement* signature = body->FirstNamed(DirectoryQName("signature"));
  if (!key || key->BodyText().empty()) {
    *error = "public-key is missing";
    return false;
  }
  if (!signature || signature->BodyText().empty()) {
    *error = "signature is missing";
    return false;
  }
  if (!signature->HasAttr(DirectoryQName("time"))) {
    *error = "the time attribute of signature is missing";
    return false;
  }
  out->public_key = key->BodyText();
  out->signature = signature->BodyText();
  out->time_text = signature->Attr(DirectoryQName("time"));
  const xmpp::XmlElement* support_id = body->FirstNamed(DirectoryQName("support-id"));
  if (support_id && support_id->BodyText().empty()) {
    *error = "support-id is empty";
    return false;
  }
  out->support_id = support_id ? support_id->BodyText() : std::string();
  return true;
}

std::unique_ptr<xmpp::XmlElement> MakeRegisterSupportHostResult(const std::string& support_id,
                                                                int64_t lifetime_seconds) {
  auto result =
      std::make_unique<xmpp::XmlElement>(DirectoryQName("register-support-host-result"), true);
  result->AddElement(TextElement("support-id", support_id));
  result->AddElement(TextElement("support-id-lifetime", std::to_string(lifetime_seconds)));
  return result;
}

std::unique_ptr<xmpp::XmlElement> MakeLookupSupportHost(const std::string& support_id) {
  auto body = std::make_unique<xmpp::XmlElement>(DirectoryQName("lookup-support-host"), true);
  body->AddElement(TextElement("support-id", support_id));
  return body;
}

// Without a look-up element support_id keeps its old value, but with an empty ID it is overwritten
// by the empty string, so use it only after true.
bool ParseLookupSupportHost(const xmpp::XmlElement& iq, std::string* support_id) {
  const xmpp::XmlElement* body = iq.FirstNamed(DirectoryQName("lookup-support-host"));
  if (!body) return false;
  *support_id = body->TextNamed(DirectoryQName("support-id"));
  return !support_id->empty();
}

std::unique_ptr<xmpp::XmlElement> MakeLookupSupportHostResult(const std::string& host_jid) {
  auto result =
      std::make_unique<xmpp::XmlElement>(DirectoryQName("lookup-support-host-result"), true);
  result->AddElement(TextElement("host-jid", host_jid));
  return result;
}

// A result element with an empty or absent JID counts as a failure, which lets
// DirectoryLookupRequest report kFound only with a JID to give.
bool ParseLookupSupportHostResult(const xmpp::XmlElement& iq, std::string* host_jid) {
  const xmpp::XmlElement* result = iq.FirstNamed(DirectoryQName("lookup-support-host-result"));
  if (!result) return false;
  *host_jid = result->TextNamed(DirectoryQName("host-jid"));
  return !host_jid->empty();
}

// Returns true for a log without entries, leaving the list empty. Old contents of entries are
// cleared only once a log is found, so they survive a false return.
bool ParseLogEntries(const xmpp::XmlElement& iq, std::vector<LogEntryFields>* entries) {
  const xmpp::XmlElement* log = iq.FirstNamed(DirectoryQName("log"));
  if (!log) return false;
  entries->clear();
  for (const xmpp::XmlElement* entry = log->FirstNamed(DirectoryQName("entry")); entry;
       entry = entry->NextNamed(DirectoryQName("entry"))) {
    LogEntryFields fields;
    // Fields are keyed by local name alone, so a namespaced attribute could otherwise collide with
    // a plain one: a="1" with p:a="2" yields just a = "1".
    for (const auto& [name, value] : entry->Attrs()) {
      // Only plain attributes are fields; a namespaced one is not part of the entry.
      if (name.Namespace().empty()) fields[name.LocalPart()] = value;
    }
    // An entry without plain attributes still adds an empty map, so the list has one item per
    // entry element.
    entries->push_back(std::move(fields));
  }
  return true;
}

}  // namespace duvazedi
