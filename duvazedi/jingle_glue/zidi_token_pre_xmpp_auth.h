// Pre-authentication for a token login: there is nothing to fetch (the web application
// already has the token), so it is done at once; its real work is choosing the token
// SASL mechanism and nothing else, so the token never goes out under another mechanism.
//
// Owned by the XMPP client; network thread.
#ifndef DUVAZEDI_JINGLE_GLUE_ZIDI_TOKEN_PRE_XMPP_AUTH_H_
#define DUVAZEDI_JINGLE_GLUE_ZIDI_TOKEN_PRE_XMPP_AUTH_H_

#include <memory>
#include <string>
#include <vector>

#include "xmpp/pre_xmpp_auth.h"

namespace duvazedi {

class ZidiTokenPreXmppAuth : public xmpp::PreXmppAuth {
 public:
  // "X-ZADEZI-TOKEN", or "X-OAUTH2" for tokens of the "oauth2" service.
  static const char kDefaultMechanism[];
  static const char kOAuth2Mechanism[];

  // |auth_mechanism| must not be empty.
  ZidiTokenPreXmppAuth(const std::string& username, const std::string& token,
                       const std::string& token_service, const std::string& auth_mechanism,
                       const std::string& auth_namespace);
  ~ZidiTokenPreXmppAuth() override;

  // The mechanism for |token_service|: kOAuth2Mechanism for exactly "oauth2".
  static std::string MechanismForService(const std::string& token_service);

  // xmpp::PreXmppAuth:
  void StartPreXmppAuth(const xmpp::Jid& jid, const xmpp::SocketAddress& server,
                        const std::string& password, const std::string& auth_mechanism,
                        const std::string& auth_token) override;
  bool IsAuthDone() const override { return true; }
  bool IsAuthorized() const override { return true; }
  bool HadError() const override { return false; }
  int GetError() const override { return 0; }
  std::string GetCaptchaChallenge() const override { return std::string(); }
  std::string GetAuthToken() const override { return std::string(); }

  // xmpp::SaslHandler:
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                      bool encrypted) override;
  std::unique_ptr<xmpp::SaslMechanism> CreateSaslMechanism(const std::string& mechanism) override;

 private:
  const std::string username_;
  const std::string token_;
  const std::string token_service_;
  const std::string auth_mechanism_;
  const std::string auth_namespace_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_ZIDI_TOKEN_PRE_XMPP_AUTH_H_
