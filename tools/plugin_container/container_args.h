// Command line of zevodederi-plugin-container, parsed without side effects beyond reading
// the token file, so it can be tested.
#ifndef TOOLS_PLUGIN_CONTAINER_CONTAINER_ARGS_H_
#define TOOLS_PLUGIN_CONTAINER_CONTAINER_ARGS_H_

#include <string>
#include <vector>

#include "tools/common/program_settings.h"

namespace duvazedi {

struct ContainerArgs {
  std::string module;    // path of the plug-in module
  std::string web_root;  // folder of the page
  int port = 0;          // 0: any free port
  bool open = false;     // start the system's browser on the page
  std::string log_file;  // empty: the host's log goes where the other programs' logs go
  bool help = false;
  // What the page connects with; both empty when the deployment gives none (the page then
  // asks the local user).
  std::string account;                  // USER@DOMAIN
  std::string auth_service_with_token;  // "service:token", from --token-file
};

extern const char kContainerUsage[];

// The keys of host.conf: the container's options, and the host's deployment values, which
// reach the module through the environment it reads (ZV_XMPP_HOST ...).
std::vector<SettingKey> ContainerSettingKeys();

// False with a one-line |error| on bad input. The token never appears in |error|.
bool ParseContainerArgs(const std::vector<std::string>& argv, ContainerArgs* args,
                        std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_CONTAINER_ARGS_H_
