#include "tools/plugin_container/container_args.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace duvazedi {

const char kContainerUsage[] =
    "Usage: zevodederi-plugin-container [--module FILE] [--web-root DIR] [--port N] [--open]\n"
    "                                   [--account USER@DOMAIN --token-file FILE]\n"
    "                                   [--log-file FILE]\n"
    "\n"
    "Plays the browser for the Zevodederi host plug-in: loads the module, serves the host\n"
    "page on 127.0.0.1 and prints its address (one use) on standard output.\n"
    "\n"
    "  --module FILE       the plug-in module (default: the installed one,\n"
    "                      /usr/lib/zevodederi/libzevodederi-host-plugin.so, or this build's)\n"
    "  --web-root DIR      the page's folder (default: the installed one,\n"
    "                      /usr/share/zevodederi/web, or web/ of this source tree)\n"
    "  --port N            listen on this port (default: any free port)\n"
    "  --open              open the page in the system's browser (xdg-open) through a file\n"
    "                      only you can read, in $XDG_RUNTIME_DIR: the address is never on a\n"
    "                      command line, where other users would see it\n"
    "  --account ID        the XMPP account the page shares with\n"
    "  --token-file FILE   its token, as SERVICE:TOKEN (or TOKEN) on the first line; it stays\n"
    "                      here: the page names the account, the container signs in with it\n"
    "  --log-file FILE     the host's log (default $XDG_STATE_HOME/zevodederi/\n"
    "                      zevodederi-plugin-container.log; mode 0600, kept to 16 MB)\n"
    "  --help              this text\n"
    "\n"
    "The XMPP server, its CA and the directory come from the keys below (host.conf) or\n"
    "their environment variables. Exit status: 0 stopped by a signal; 1 bad arguments or\n"
    "settings; 2 the module could not be loaded or started; 3 the page could not be served;\n"
    "4 the browser could not be started.\n";

std::vector<SettingKey> ContainerSettingKeys() {
  using Kind = SettingKey::Kind;
  return {{"account", Kind::kOption},
          {"token-file", Kind::kOption},
          {"port", Kind::kOption},
          {"log-file", Kind::kOption},
          {"xmpp-host", Kind::kEnvironment},
          {"xmpp-port", Kind::kEnvironment, IsPortNumber, "a port number, 1 to 65535"},
          {"xmpp-servers", Kind::kEnvironment, IsServerList, "HOST:PORT[,HOST:PORT...]"},
          {"xmpp-ca-file", Kind::kEnvironment},
          {"directory-bot-jid", Kind::kEnvironment},
          {"logging-bot-jid", Kind::kEnvironment},
          {"ice-local-addresses", Kind::kEnvironment},
          {"auth-namespace", Kind::kEnvironment}};
}

namespace {

// Takes the first line only and strips trailing spaces and carriage returns, so a file with CRLF
// line ends works. A blank first line counts as an empty file, whatever follows it. The messages
// name the path, not the content.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::getline(in, *token);
  while (!token->empty() && (token->back() == '\r' || token->back() == ' ')) token->pop_back();
  if (token->empty()) {
    *error = "the token file " + path + " is empty";
    return false;
  }
  return true;
}

}  // namespace

bool ParseContainerArgs(const std::vector<std::string>& argv, ContainerArgs* args,
                        std::string* error) {
  std::string token_file;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argv.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      args->help = true;
    } else if (arg == "--open") {
      args->open = true;
    } else if (arg == "--module") {
      if (!value(&args->module)) return false;
    } else if (arg == "--web-root") {
      if (!value(&args->web_root)) return false;
    } else if (arg == "--account") {
      if (!value(&args->account)) return false;
    } else if (arg == "--token-file") {
      if (!value(&token_file)) return false;
    } else if (arg == "--log-file") {
      if (!value(&args->log_file)) return false;
    } else if (arg == "--port") {
      std::string text;
      if (!value(&text)) return false;
      char* end = nullptr;
      long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || port < 0 || port > 65535) {
        *error = "bad port '" + text + "' (0 to 65535)";
        return false;
      }
      args->port = static_cast<int>(port);
    } else if (arg == "--token") {
      *error =
          "--token is not taken on the command line (other users see it there): use --token-file";
      return false;
    } else {
      *error = "unknown argument '" + arg + "' (see --help)";
      return false;
    }
  }
  if (args->help) return true;
  if (args->account.empty() != token_file.empty()) {
    *error = "--account and --token-file go together";
    return false;
  }
  if (!args->account.empty() && args->account.find('@') == std::string::npos) {
    *error = "bad account '" + args->account + "' (USER@DOMAIN)";
    return false;
  }
  if (!token_file.empty() && !ReadTokenFile(token_file, &args->auth_service_with_token, error)) {
    return false;
  }
  return true;
}

}  // namespace duvazedi
