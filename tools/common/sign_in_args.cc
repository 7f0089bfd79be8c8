#include "tools/common/sign_in_args.h"

#include <glib.h>

#include <fstream>

#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "net/host_port.h"

namespace duvazedi {

const char kSignInUsage[] =
    "  --server HOST:PORT[,HOST:PORT...]\n"
    "                           the XMPP server (more: tried in turn when one fails)\n"
    "  --jid USER@DOMAIN        the account to sign in with\n"
    "  --token-file FILE        its token on the first line (TOKEN or SERVICE:TOKEN);\n"
    "                           - reads it from standard input\n"
    "  --token-service SERVICE  the token's service (default oauth2)\n"
    "  --ca-file FILE           PEM bundle the server's certificate must chain to\n"
    "                           (default: the system's store)\n"
    "  --proxy URL              socks5://[USER:PASS@]HOST:PORT or https://[USER:PASS@]HOST:PORT\n";

std::vector<SettingKey> SignInSettingKeys() {
  using Kind = SettingKey::Kind;
  return {{"server", Kind::kOption},     {"jid", Kind::kOption},
          {"token-file", Kind::kOption}, {"token-service", Kind::kOption},
          {"ca-file", Kind::kOption},    {"proxy", Kind::kOption}};
}

namespace {

// GLib answers null for a malformed escape or an escaped NUL; |out| is then left as it was. The
// string it returns has to be released with g_free.
bool Unescape(const std::string& in, std::string* out) {
  gchar* raw = g_uri_unescape_string(in.c_str(), nullptr);
  if (!raw) return false;
  *out = raw;
  g_free(raw);
  return true;
}

bool IsServiceName(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

}  // namespace

// Needs exactly one @ with text on both sides, and no resource or blanks: a@b passes, while @b,
// a@b@c and a@b/c do not.
bool IsBareJid(const std::string& jid) {
  const size_t at = jid.find('@');
  return at != std::string::npos && at > 0 && at + 1 < jid.size() &&
         jid.find('@', at + 1) == std::string::npos && jid.find('/') == std::string::npos &&
         jid.find_first_of(" \t\r\n") == std::string::npos;
}

bool ParseProxyUrl(const std::string& url, ProxyConfig* proxy, std::string* error) {
  std::string rest;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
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
  // The last @ is the separator, so an unescaped one in the password does no harm: u:p@q@h:1 gives
  // user u, password p@q and the rest h:1.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    // The split comes before unescaping, so a user name may hold a colon as %3A, and a password
    // may hold plain ones after the first. An empty password is accepted, an empty user is not.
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

SignInFlag ParseSignInFlag(const std::string& flag, const std::string& value, SignInArgs* args,
                           std::string* error) {
  if (flag == "--server") {
    std::vector<std::pair<std::string, int>> servers;
    if (!SignalingSettings::ParseServerList(value, &servers) || servers.empty()) {
      *error = "--server needs HOST:PORT[,HOST:PORT...]";
      return SignInFlag::kBad;
    }
    args->server_host = servers[0].first;
    args->server_port = servers[0].second;
    args->other_servers.assign(servers.begin() + 1, servers.end());
  } else if (flag == "--jid") {
    if (!IsBareJid(value)) {
      *error = "--jid needs USER@DOMAIN";
      return SignInFlag::kBad;
    }
    args->jid = value;
  } else if (flag == "--token-file") {
    if (value.empty()) {
      *error = "--token-file needs a file name (or - for standard input)";
      return SignInFlag::kBad;
    }
    args->token_file = value;
  } else if (flag == "--token-service") {
    if (!IsServiceName(value)) {
      *error = "--token-service needs a name such as oauth2";
      return SignInFlag::kBad;
    }
    args->token_service = value;
    args->token_service_given = true;
  } else if (flag == "--ca-file") {
    args->ca_file = value;
  } else if (flag == "--proxy") {
    if (!ParseProxyUrl(value, &args->proxy, error)) return SignInFlag::kBad;
  } else if (flag == "--token") {
    *error =
        "--token is not taken on the command line (other local users see it there): use "
        "--token-file FILE, or --token-file - for standard input";
    return SignInFlag::kBad;
  } else {
    return SignInFlag::kNotOurs;
  }
  return SignInFlag::kTaken;
}

// The value is demanded before the flag is recognised, and |i| moves on to it even for kNotOurs.
// Callers therefore have to handle flags without a value first: a closing --help would be reported
// as missing its value.
SignInFlag TakeSignInFlag(const std::vector<std::string>& argv, size_t* i, SignInArgs* args,
                          std::string* error) {
  const std::string& flag = argv[*i];
  if (*i + 1 >= argv.size()) {
    *error = "missing value after " + flag + " (see --help)";
    return SignInFlag::kBad;
  }
  return ParseSignInFlag(flag, argv[++*i], args, error);
}

// Meant for after the last flag, since flags may come in any order. The form of the JID was
// already checked when it was taken.
bool CheckSignInArgs(const SignInArgs& args, std::string* error) {
  if (args.server_host.empty() || args.jid.empty() || args.token_file.empty()) {
    *error = "--server, --jid and --token-file are required (see --help)";
    return false;
  }
  return true;
}

// |in| is read only when the token file is "-". Either way one line is used, with trailing spaces
// and carriage returns removed.
bool ReadSignInToken(SignInArgs* args, std::istream& in, std::string* error) {
  std::string line;
  if (args->token_file == "-") {
    std::getline(in, line);
  } else {
    std::ifstream file(args->token_file);
    if (!file) {
      *error = "cannot read the token file " + args->token_file;
      return false;
    }
    std::getline(file, line);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  const size_t colon = line.find(':');
  // "oauth2:abc" splits into service and token, while "Ab:c" stays whole because "Ab" is no
  // service name.
  if (colon != std::string::npos && IsServiceName(line.substr(0, colon))) {
    // A prefix is cut off even when the flag named the service; only its name is then ignored.
    if (!args->token_service_given) args->token_service = line.substr(0, colon);
    line = line.substr(colon + 1);
  }
  // Tested after the prefix is gone, so a line with just "oauth2:" counts as empty, like a failed
  // read.
  if (line.empty()) {
    *error = args->token_file == "-" ? std::string("no token on standard input")
                                     : "the token file " + args->token_file + " is empty";
    return false;
  }
  args->token = line;
  return true;
}

std::unique_ptr<XmppSignalStrategy> CreateSignalStrategy(const SignInArgs& args,
                                                         JingleThread* thread,
                                                         const std::string& resource) {
  SignalingSettings settings = SignalingSettings::Get();
  settings.xmpp_host = args.server_host;
  settings.xmpp_port = args.server_port;
  settings.other_servers = args.other_servers;
  settings.ca_file = args.ca_file;
  XmppSocketAdapter::Settings adapter_settings;
  adapter_settings.ca_file = args.ca_file;
  adapter_settings.proxy = args.proxy;
  auto strategy = std::make_unique<XmppSignalStrategy>(
      thread, args.jid, args.token, args.token_service, settings,
      [adapter_settings](const xmpp::XmppClientSettings&) -> std::unique_ptr<xmpp::AsyncStream> {
        return std::make_unique<XmppSocketAdapter>(adapter_settings);
      });
  if (!resource.empty()) strategy->set_resource_name(resource);
  return strategy;
}

}  // namespace duvazedi
