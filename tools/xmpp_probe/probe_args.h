// Command line of zevodederi-xmpp-probe, parsed without side effects so it can be tested.
#ifndef TOOLS_XMPP_PROBE_PROBE_ARGS_H_
#define TOOLS_XMPP_PROBE_PROBE_ARGS_H_

#include <string>
#include <vector>

#include "duvazedi/jingle_glue/xmpp_transport.h"

namespace duvazedi {

struct ProbeArgs {
  std::string server_host;
  int server_port = 0;
  std::string jid;
  std::string token_service;
  std::string token;
  std::string ca_file;
  ProxyConfig proxy;
  int timeout_seconds = 15;
};

// False with a one-line |error| naming the bad argument.
bool ParseProbeArgs(const std::vector<std::string>& argv, ProbeArgs* args, std::string* error);

// "socks5://[user:pass@]host:port" or "https://..." (user and password percent-decoded).
bool ParseProxyUrl(const std::string& url, ProxyConfig* proxy, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_XMPP_PROBE_PROBE_ARGS_H_
