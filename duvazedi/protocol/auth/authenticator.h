// Session authentication: an Authenticator decides, from the XML messages that ride inside
// the session stanzas, whether the peer knows the shared secret, and then hands out the
// ChannelAuthenticator every channel of the session must pass.
#ifndef DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATOR_H_

#include <memory>
#include <string>

#include "xmpp/qname.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace protocol {

class ChannelAuthenticator;

// Names of the authentication elements and attributes ("zadezi:remoting" elements,
// attributes without namespace).
xmpp::QName AuthElementName(const char* local_name);
xmpp::QName AuthAttributeName(const char* local_name);

// Owned by its session and used on the network thread only. The session alternates:
// GetNextMessage while MESSAGE_READY, ProcessMessage while WAITING_MESSAGE, until the
// state is ACCEPTED or REJECTED, which are final. Calls in another state are programming
// errors.
class Authenticator {
 public:
  enum State {
    WAITING_MESSAGE = 0,  // Expects a message from the peer.
    MESSAGE_READY = 1,    // Has a message to send.
    ACCEPTED = 2,
    REJECTED = 3,
  };

  enum RejectionReason {
    INVALID_CREDENTIALS = 0,
    PROTOCOL_ERROR = 1,
  };

  // True when |message| is an "authentication" element in "zadezi:remoting".
  static bool IsAuthenticatorMessage(const xmpp::XmlElement* message);
  // The first child of |message| that is an authentication element, or null.
  static const xmpp::XmlElement* FindAuthenticatorMessage(const xmpp::XmlElement* message);
  static std::unique_ptr<xmpp::XmlElement> CreateEmptyAuthenticatorMessage();

  virtual ~Authenticator() = default;

  virtual State state() const = 0;
  // Meaningful only in REJECTED.
  virtual RejectionReason rejection_reason() const = 0;
  // Only in WAITING_MESSAGE. |message| is an authentication element.
  virtual void ProcessMessage(const xmpp::XmlElement* message) = 0;
  // Only in MESSAGE_READY.
  virtual std::unique_ptr<xmpp::XmlElement> GetNextMessage() = 0;
  // Only in ACCEPTED. The result may refer to this authenticator's key, so it must not
  // outlive it.
  virtual std::unique_ptr<ChannelAuthenticator> CreateChannelAuthenticator() const = 0;
};

// Makes the authenticator for each incoming session; used on the network thread.
class AuthenticatorFactory {
 public:
  virtual ~AuthenticatorFactory() = default;

  // |remote_jid| is the session's sender as the XMPP server reported it; |first_message|
  // is the authentication element of the session-initiate, or null.
  virtual std::unique_ptr<Authenticator> CreateAuthenticator(
      const std::string& remote_jid, const xmpp::XmlElement* first_message) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_AUTHENTICATOR_H_
