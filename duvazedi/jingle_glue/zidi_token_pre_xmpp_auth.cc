/*
 * Logs the XMPP client in with a token it already holds, so nothing is fetched before the SASL
 * step. StartPreXmppAuth reports completion at once, the offered mechanisms are matched against
 * the one configured name, and a TokenSaslMechanism is then built from the stored values.
 */
#include "duvazedi/jingle_glue/zidi_token_pre_xmpp_auth.h"

#include "base/logging.h"
#include "duvazedi/jingle_glue/token_sasl_mechanism.h"

namespace duvazedi {

const char ZidiTokenPreXmppAuth::kDefaultMechanism[] = "X-ZADEZI-TOKEN";
const char ZidiTokenPreXmppAuth::kOAuth2Mechanism[] = "X-OAUTH2";

ZidiTokenPreXmppAuth::ZidiTokenPreXmppAuth(const std::string& username, const std::string& token,
                                           const std::string& token_service,
                                           const std::string& auth_mechanism,
                                           const std::string& auth_namespace)
    : username_(username),
      token_(token),
      token_service_(token_service),
      auth_mechanism_(auth_mechanism),
      auth_namespace_(auth_namespace) {
  // An empty name could not be told from the empty string that ChooseBestSaslMechanism returns for
  // "no match".
  CHECK(!auth_mechanism_.empty());
}

ZidiTokenPreXmppAuth::~ZidiTokenPreXmppAuth() = default;

std::string ZidiTokenPreXmppAuth::MechanismForService(const std::string& token_service) {
  // Only the exact text "oauth2" selects X-OAUTH2; any other service gets the default.
  return token_service == "oauth2" ? kOAuth2Mechanism : kDefaultMechanism;
}

void ZidiTokenPreXmppAuth::StartPreXmppAuth(const xmpp::Jid&, const xmpp::SocketAddress&,
                                            const std::string&, const std::string&,
                                            const std::string&) {
  // Signalled from inside the call, so listeners must be connected before it.
  SignalAuthDone();
}

std::string ZidiTokenPreXmppAuth::ChooseBestSaslMechanism(
    const std::vector<std::string>& mechanisms, bool) {
  for (const std::string& mechanism : mechanisms) {
    if (mechanism == auth_mechanism_) return auth_mechanism_;
  }
  return std::string();
}

std::unique_ptr<xmpp::SaslMechanism> ZidiTokenPreXmppAuth::CreateSaslMechanism(
    const std::string& mechanism) {
  if (mechanism != auth_mechanism_) return nullptr;
  return std::make_unique<TokenSaslMechanism>(mechanism, username_, token_, token_service_,
                                              auth_namespace_);
}

}  // namespace duvazedi
