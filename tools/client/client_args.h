// The command line of zevodederi-client, parsed without side effects.
#ifndef TOOLS_CLIENT_CLIENT_ARGS_H_
#define TOOLS_CLIENT_CLIENT_ARGS_H_

#include <string>
#include <vector>

#include "duvazedi/protocol/session/session_config.h"
#include "tools/common/sign_in_args.h"

namespace duvazedi {

// printf format: the sign-in options' lines (kSignInUsage) go in at %s.
extern const char kClientUsage[];

struct ClientArgs {
  SignInArgs sign_in;
  std::string access_code_file;   // "-" is standard input; empty: ask
  std::string directory_bot_jid;  // empty: the deployment's (ZV_DIRECTORY_BOT_JID)
  std::vector<protocol::ChannelConfig::Codec> codecs = {
      protocol::ChannelConfig::CODEC_SCREEN, protocol::ChannelConfig::CODEC_VP8,
      protocol::ChannelConfig::CODEC_ZIP, protocol::ChannelConfig::CODEC_VERBATIM};
  std::vector<std::string> local_addresses;
  bool nat_traversal = true;
  bool headless = false;
  int seconds = 0;  // 0: until the window closes (headless needs a value)
  std::string snapshot;
  std::string stats;
  std::string script;
  std::string log_file;
  bool one_to_one = false;  // the window starts at 1:1 instead of scaled to fit
  // The frame rate asked of the host (1 to 60); 0 asks nothing and takes the host's pacing.
  int max_fps = 60;
  int monitor = 0;  // the host's monitor to show, 1 for the first; 0: the whole screen
  bool help = false;
};

// The keys of client.conf.
std::vector<SettingKey> ClientSettingKeys();

// False with a one-line |error| naming the bad argument.
bool ParseClientArgs(const std::vector<std::string>& argv, ClientArgs* args, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_CLIENT_ARGS_H_
