// Namespaces and names of the XMPP core protocol that the engine and its users share.
#ifndef XMPP_CONSTANTS_H_
#define XMPP_CONSTANTS_H_

#include "xmpp/qname.h"

namespace xmpp {

inline constexpr char kNsClient[] = "jabber:client";
// Stanzas of an external component's stream (XEP-0114).
inline constexpr char kNsComponent[] = "jabber:component:accept";
// Namespace names are identifiers compared character by character, not addresses to fetch, so even
// a changed slash would break matching.
inline constexpr char kNsStream[] = "http://etherx.jabber.org/streams";
inline constexpr char kNsTls[] = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr char kNsSasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr char kNsBind[] = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr char kNsSession[] = "urn:ietf:params:xml:ns:xmpp-session";
inline constexpr char kNsStanzas[] = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr char kNsPing[] = "urn:xmpp:ping";
// Qualifies the conditions inside a stream error; kNsStream above, which differs by one letter,
// qualifies the stream element itself.
inline constexpr char kNsStreams[] = "urn:ietf:params:xml:ns:xmpp-streams";
inline constexpr char kNsXml[] = "http://www.w3.org/XML/1998/namespace";

inline constexpr char kStanzaIq[] = "iq";
inline constexpr char kStanzaMessage[] = "message";
inline constexpr char kStanzaPresence[] = "presence";

inline constexpr char kTypeGet[] = "get";
inline constexpr char kTypeSet[] = "set";
inline constexpr char kTypeResult[] = "result";
inline constexpr char kTypeError[] = "error";

// These names are tied to jabber:client, so a stanza in kNsComponent does not equal them. Being
// inline, each is one object shared by the whole program.
inline const QName kQnIq(kNsClient, kStanzaIq);
inline const QName kQnMessage(kNsClient, kStanzaMessage);
inline const QName kQnPresence(kNsClient, kStanzaPresence);
inline const QName kQnError(kNsClient, "error");

// Attributes without a namespace.
inline const QName kQnType("", "type");
// An unprefixed XML attribute does not take the default namespace, hence the empty string.
inline const QName kQnId("", "id");
inline const QName kQnTo("", "to");
inline const QName kQnFrom("", "from");
// The exception: the xml prefix is bound to kNsXml by the XML namespaces standard.
inline const QName kQnXmlLang(kNsXml, "lang");

}  // namespace xmpp

#endif  // XMPP_CONSTANTS_H_
