// The Jingle stanzas of a session: the session message parsed from and written to an
// "iq" element, and the reply sent for each incoming one.
#ifndef DUVAZEDI_PROTOCOL_SESSION_JINGLE_MESSAGES_H_
#define DUVAZEDI_PROTOCOL_SESSION_JINGLE_MESSAGES_H_

#include <list>
#include <memory>
#include <string>

#include "duvazedi/protocol/session/content_description.h"
#include "p2p/candidate.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace protocol {

extern const char kJingleNamespace[];  // "urn:xmpp:jingle:1"

// The transport namespace both ends must agree on. Defaults to the maker's URL; the
// environment variable ZV_TRANSPORT_NAMESPACE overrides it.
const std::string& P2PTransportNamespace();

struct JingleMessage {
  enum ActionType {
    UNKNOWN_ACTION = 0,
    SESSION_INITIATE = 1,
    SESSION_ACCEPT = 2,
    SESSION_TERMINATE = 3,
    SESSION_INFO = 4,
    TRANSPORT_INFO = 5,
  };

  enum Reason {
    UNKNOWN_REASON = 0,
    SUCCESS = 1,
    DECLINE = 2,
    GENERAL_ERROR = 3,
    INCOMPATIBLE_PARAMETERS = 4,
  };

  JingleMessage();
  JingleMessage(const std::string& to, ActionType action, const std::string& sid);
  ~JingleMessage();

  // An "iq" of type "set" in the client namespace holding a Jingle "jingle" child.
  static bool IsJingleMessage(const xmpp::XmlElement* stanza);
  // The action's attribute text ("session-initiate", ...); empty for an unknown value.
  static std::string GetActionName(ActionType action);

  // The first failure sets |error| and answers false.
  bool ParseXml(const xmpp::XmlElement* stanza, std::string* error);
  std::unique_ptr<xmpp::XmlElement> ToXml() const;

  std::string from;
  std::string to;
  ActionType action = UNKNOWN_ACTION;
  std::string sid;
  std::unique_ptr<ContentDescription> description;
  std::list<jingle_glue::Candidate> candidates;
  std::unique_ptr<xmpp::XmlElement> info;  // the payload of a session-info
  Reason reason = UNKNOWN_REASON;
};

struct JingleMessageReply {
  enum ReplyType { REPLY_RESULT, REPLY_ERROR };
  enum ErrorType {
    NONE = 0,
    BAD_REQUEST = 1,
    NOT_IMPLEMENTED = 2,
    INVALID_SID = 3,
    UNEXPECTED_REQUEST = 4,
    UNSUPPORTED_INFO = 5,
  };

  JingleMessageReply();
  explicit JingleMessageReply(ErrorType error);
  JingleMessageReply(ErrorType error, const std::string& text);

  // The reply to |request_stanza|, addressed to its sender with its id.
  std::unique_ptr<xmpp::XmlElement> ToXml(const xmpp::XmlElement* request_stanza) const;

  ReplyType type;
  ErrorType error_type;
  std::string text;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_JINGLE_MESSAGES_H_
