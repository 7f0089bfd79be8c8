// A stanza as text for a log line: bounded in size (a peer's stanza may be as large as the
// server lets it be) and with the relay tokens of relay-information answers blanked, as
// they grant use of the relays. Every log line that shows a received stanza goes through
// this.
#ifndef DUVAZEDI_JINGLE_GLUE_STANZA_FOR_LOG_H_
#define DUVAZEDI_JINGLE_GLUE_STANZA_FOR_LOG_H_

#include <string>

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

std::string StanzaForLog(const xmpp::XmlElement& stanza);

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_STANZA_FOR_LOG_H_
