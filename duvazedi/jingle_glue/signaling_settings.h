// Deployment values of the signalling connection. Each has a default and can be
// overridden by an environment variable, read once:
//   ZV_XMPP_HOST            XMPP service host            (talk.zeradovi.com)
//   ZV_XMPP_PORT            its TCP port                 (5222)
//   ZV_XMPP_CA_FILE         PEM bundle the server certificate must chain to (system store)
//   ZV_AUTH_NAMESPACE       namespace of the token login's extra attributes
//                           (http://www.zeradovi.com/vorm/protocol/auth)
#ifndef DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_
#define DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_

#include <string>

namespace duvazedi {

struct SignalingSettings {
  std::string xmpp_host;
  int xmpp_port = 5222;
  std::string ca_file;
  std::string auth_namespace;

  // The values from the environment, or the defaults.
  static const SignalingSettings& Get();
  static SignalingSettings FromEnvironment();
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_
