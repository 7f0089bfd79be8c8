// Deployment values of the signalling connection. Each has a default and can be
// overridden by an environment variable, read once:
//   ZV_XMPP_HOST            XMPP service host            (talk.zeradovi.com)
//   ZV_XMPP_PORT            its TCP port                 (5222)
//   ZV_XMPP_SERVERS         more servers of the same service, HOST:PORT[,HOST:PORT...],
//                           tried in turn after a connection to one fails or is lost
//                           (none)
//   ZV_XMPP_CA_FILE         PEM bundle the server certificate must chain to (system store)
//   ZV_AUTH_NAMESPACE       namespace of the token login's extra attributes
//                           (http://www.zeradovi.com/vorm/protocol/auth)
//   ZV_DIRECTORY_BOT_JID    the directory bot that gives support IDs (directory.zeradovi.com)
//   ZV_LOGGING_BOT_JID      the bot that takes connection logs (the directory bot)
#ifndef DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_
#define DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_

#include <string>
#include <utility>
#include <vector>

namespace duvazedi {

struct SignalingSettings {
  std::string xmpp_host;
  int xmpp_port = 5222;
  // Tried after xmpp_host:xmpp_port, in order, when a connection fails or drops.
  std::vector<std::pair<std::string, int>> other_servers;
  std::string ca_file;
  std::string auth_namespace;
  std::string directory_bot_jid;
  std::string logging_bot_jid;

  // The values from the environment, or the defaults.
  static const SignalingSettings& Get();
  static SignalingSettings FromEnvironment();
  // "HOST:PORT[,HOST:PORT...]"; false (and |servers| empty) when an entry is not one.
  static bool ParseServerList(const std::string& text,
                              std::vector<std::pair<std::string, int>>* servers);
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_SIGNALING_SETTINGS_H_
