// The remoting content of a session-initiate or session-accept: the channel
// configurations offered or chosen, and the authentication element riding along.
#ifndef DUVAZEDI_PROTOCOL_SESSION_CONTENT_DESCRIPTION_H_
#define DUVAZEDI_PROTOCOL_SESSION_CONTENT_DESCRIPTION_H_

#include <memory>

#include "duvazedi/protocol/session/candidate_session_config.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace protocol {

extern const char kDuvazediNamespace[];  // "zadezi:remoting"

class ContentDescription {
 public:
  // |authenticator_message| may be null; when set it is an authentication element.
  ContentDescription(std::unique_ptr<CandidateSessionConfig> config,
                     std::unique_ptr<xmpp::XmlElement> authenticator_message);
  ~ContentDescription();

  // Null unless both the config and the authentication element are present.
  std::unique_ptr<ContentDescription> Copy() const;

  const CandidateSessionConfig* config() const { return candidate_config_.get(); }
  const xmpp::XmlElement* authenticator_message() const { return authenticator_message_.get(); }

  // A new "description" element in the remoting namespace.
  std::unique_ptr<xmpp::XmlElement> ToXml() const;
  // Null (with an error log) when |element| is not a valid description.
  static std::unique_ptr<ContentDescription> ParseXml(const xmpp::XmlElement* element);

 private:
  std::unique_ptr<CandidateSessionConfig> candidate_config_;
  std::unique_ptr<xmpp::XmlElement> authenticator_message_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_CONTENT_DESCRIPTION_H_
