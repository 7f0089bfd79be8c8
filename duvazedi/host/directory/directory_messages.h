// The stanzas exchanged with the directory bot, for both ends: the host (registration,
// connection logs), the helper's client (look-up) and the bot itself. Building and
// parsing only; no I/O.
//
// Registration ("set", host -> bot):
//   <register-support-host xmlns="zadezi:remoting">
//     <public-key>Base64 of the DER SubjectPublicKeyInfo</public-key>
//     <signature xmlns:p="zadezi:remoting" p:time="SECONDS">Base64 signature</signature>
//   </register-support-host>
// signed over: sender's full JID, " ", SECONDS. A host that signed in again after losing
// its connection asks for the ID it holds with <support-id>1234567</support-id> after
// the signature: the bot grants it when the same account registered it with the same
// key and it still lives (keeping its expiry), and answers item-not-found (type
// "cancel") when it does not live, conflict when another key or account holds it.
// Result:
//   <register-support-host-result xmlns="zadezi:remoting">
//     <support-id>1234567</support-id><support-id-lifetime>300</support-id-lifetime>
//   </register-support-host-result>
//
// Look-up ("get", client -> bot), this system's own:
//   <lookup-support-host xmlns="zadezi:remoting"><support-id>1234567</support-id>
//   </lookup-support-host>
// Result:
//   <lookup-support-host-result xmlns="zadezi:remoting">
//     <host-jid>alice@example.com/zevodederi</host-jid>
//   </lookup-support-host-result>
// An ID that is unknown or expired is answered with the stanza error item-not-found
// (type "cancel"); one whose host cannot be reached at the moment (it is signing in
// again) with recipient-unavailable (type "wait"): ask again in a few seconds; too many
// look-ups from one account with resource-constraint (type "wait"); a request without a
// support ID with bad-request (type "modify").
//
// Connection log ("set", host -> bot): <log xmlns="zadezi:remoting"> with one <entry/>
// per event, its fields as attributes without namespace. The bot answers with an empty
// result.
#ifndef DUVAZEDI_HOST_DIRECTORY_DIRECTORY_MESSAGES_H_
#define DUVAZEDI_HOST_DIRECTORY_DIRECTORY_MESSAGES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xmpp/qname.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

extern const char kDirectoryNamespace[];  // "zadezi:remoting"

// A name in kDirectoryNamespace.
xmpp::QName DirectoryQName(const char* local_name);

// The bytes the host signs and the bot verifies: |jid|, one space, |time_text|.
std::string RegistrationSignedMessage(const std::string& jid, const std::string& time_text);

std::unique_ptr<xmpp::XmlElement> MakeRegisterSupportHost(const std::string& public_key,
                                                          const std::string& time_text,
                                                          const std::string& signature,
                                                          const std::string& support_id = "");

struct SupportHostRegistration {
  std::string public_key;  // Base64, as sent
  std::string signature;   // Base64, as sent
  std::string time_text;   // the "time" attribute, as sent
  std::string support_id;  // the ID asked for again; empty for a new one
};

// Reads the registration from an IQ. False with |error| saying which part is missing.
bool ParseRegisterSupportHost(const xmpp::XmlElement& iq, SupportHostRegistration* out,
                              std::string* error);

std::unique_ptr<xmpp::XmlElement> MakeRegisterSupportHostResult(const std::string& support_id,
                                                                int64_t lifetime_seconds);

std::unique_ptr<xmpp::XmlElement> MakeLookupSupportHost(const std::string& support_id);
// The support ID asked for; false when the IQ holds no look-up or an empty ID.
bool ParseLookupSupportHost(const xmpp::XmlElement& iq, std::string* support_id);
std::unique_ptr<xmpp::XmlElement> MakeLookupSupportHostResult(const std::string& host_jid);
// The host's JID from a result; false when it has none.
bool ParseLookupSupportHostResult(const xmpp::XmlElement& iq, std::string* host_jid);

using LogEntryFields = std::map<std::string, std::string>;
// The entries of a "log" IQ, in document order; false when the IQ holds no "log".
bool ParseLogEntries(const xmpp::XmlElement& iq, std::vector<LogEntryFields>* entries);

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_DIRECTORY_DIRECTORY_MESSAGES_H_
