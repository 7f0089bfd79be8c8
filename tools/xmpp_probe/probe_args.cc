#include "tools/xmpp_probe/probe_args.h"

#include <glib.h>

#include <cstdlib>

#include "net/host_port.h"

namespace duvazedi {

namespace {

bool Unescape(const std::string& in, std::string* out) {
  gchar* raw = g_uri_unescape_string(in.c_str(), nullptr);
  if (!raw) return false;
  *out = raw;
  g_free(raw);
  return true;
}

}  // namespace

bool ParseProxyUrl(const std::string& url, ProxyConfig* proxy, std::string* error) {
  std::string rest;
  if (url.rfind("socks5://", 0) == 0) {
    proxy->type = ProxyConfig::Type::kSocks5;
    rest = url.substr(9);
  } else if (url.rfind("https://", 0) == 0) {
    proxy->type = ProxyConfig::Type::kHttps;
    rest = url.substr(8);
  } else {
    *error = "--proxy must start with socks5:// or https://";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos || !Unescape(credentials.substr(0, colon), &proxy->user) ||
        !Unescape(credentials.substr(colon + 1), &proxy->password) || proxy->user.empty()) {
      *error = "--proxy credentials must be USER:PASSWORD (percent-encoded)";
      return false;
    }
    rest = rest.substr(at + 1);
  }
  int port = 0;
  if (!net::ParseHostPort(rest, &proxy->host, &port)) {
    *error = "--proxy needs HOST:PORT";
    return false;
  }
  proxy->port = static_cast<uint16_t>(port);
  return true;
}

bool ParseProbeArgs(const std::vector<std::string>& argv, ProbeArgs* args, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (i + 1 >= argv.size()) {
      *error = "missing value after " + flag;
      return false;
    }
    const std::string& value = argv[++i];
    if (flag == "--server") {
      if (!net::ParseHostPort(value, &args->server_host, &args->server_port)) {
        *error = "--server needs HOST:PORT";
        return false;
      }
    } else if (flag == "--jid") {
      const size_t at = value.find('@');
      if (at == std::string::npos || at == 0 || at + 1 == value.size() ||
          value.find('/') != std::string::npos || value.find('@', at + 1) != std::string::npos) {
        *error = "--jid needs USER@DOMAIN";
        return false;
      }
      args->jid = value;
    } else if (flag == "--token-service") {
      args->token_service = value;
    } else if (flag == "--token") {
      args->token = value;
    } else if (flag == "--ca-file") {
      args->ca_file = value;
    } else if (flag == "--proxy") {
      if (!ParseProxyUrl(value, &args->proxy, error)) return false;
    } else if (flag == "--timeout") {
      const int seconds = atoi(value.c_str());
      if (seconds < 1 || seconds > 600 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        *error = "--timeout needs 1..600 seconds";
        return false;
      }
      args->timeout_seconds = seconds;
    } else {
      *error = "unknown argument " + flag;
      return false;
    }
  }
  if (args->server_host.empty() || args->jid.empty() || args->token.empty()) {
    *error =
        "usage: zevodederi-xmpp-probe --server HOST:PORT --jid USER@DOMAIN --token-service "
        "SERVICE --token TOKEN|- [--ca-file FILE] [--proxy socks5://HOST:PORT|https://HOST:PORT]";
    return false;
  }
  return true;
}

}  // namespace duvazedi
