// Command line of zevodederi-xmpp-probe, parsed without side effects so it can be tested.
#ifndef TOOLS_XMPP_PROBE_PROBE_ARGS_H_
#define TOOLS_XMPP_PROBE_PROBE_ARGS_H_

#include <string>
#include <vector>

#include "tools/common/sign_in_args.h"

namespace duvazedi {

extern const char kProbeUsage[];

struct ProbeArgs {
  SignInArgs sign_in;
  int timeout_seconds = 15;
  std::string log_file;
  bool help = false;
};

// The keys of xmpp-probe.conf.
std::vector<SettingKey> ProbeSettingKeys();

// False with a one-line |error| naming the bad argument.
bool ParseProbeArgs(const std::vector<std::string>& argv, ProbeArgs* args, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_XMPP_PROBE_PROBE_ARGS_H_
