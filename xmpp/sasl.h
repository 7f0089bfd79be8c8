// SASL as the XMPP engine uses it: a handler chooses and creates mechanisms from what
// the server offers, and a mechanism produces the elements of one exchange.
//
// Implementations must never log what they send or receive: the payloads carry
// credentials.
#ifndef XMPP_SASL_H_
#define XMPP_SASL_H_

#include <memory>
#include <string>
#include <vector>

#include "xmpp/xml_element.h"

namespace xmpp {

class SaslMechanism {
 public:
  virtual ~SaslMechanism() = default;
  virtual std::string GetMechanismName() = 0;
  // The first client element: an "auth" element in the SASL namespace.
  virtual std::unique_ptr<XmlElement> StartSaslAuth() = 0;
  // The answer to a server "challenge"; the default aborts the exchange.
  virtual std::unique_ptr<XmlElement> HandleSaslChallenge(const XmlElement& challenge);
  virtual void HandleSaslSuccess(const XmlElement& success) {}
  virtual void HandleSaslFailure(const XmlElement& failure) {}
};

// Owned by whoever supplies it (the client's pre-authenticator); called on the engine's
// thread during login.
class SaslHandler {
 public:
  virtual ~SaslHandler() = default;
  // The mechanism to use out of |mechanisms| (as offered, in the server's order), or the
  // empty string for none, which fails the login. |encrypted| says TLS is up.
  virtual std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                              bool encrypted) = 0;
  // A new mechanism called |mechanism|, or null.
  virtual std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& mechanism) = 0;
};

// A mechanism that sends a user name and a cookie (a token in place of a password) in
// the first message: Base64 of NUL, user, NUL, cookie.
class SaslCookieMechanism : public SaslMechanism {
 public:
  SaslCookieMechanism(const std::string& mechanism, const std::string& username,
                      const std::string& cookie);
  std::string GetMechanismName() override { return mechanism_; }
  std::unique_ptr<XmlElement> StartSaslAuth() override;

 private:
  const std::string mechanism_;
  const std::string username_;
  const std::string cookie_;
};

}  // namespace xmpp

#endif  // XMPP_SASL_H_
