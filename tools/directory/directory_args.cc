#include "tools/directory/directory_args.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "net/host_port.h"

namespace duvazedi {

const char kDirectoryUsage[] =
    "usage: zevodederi-directory --server HOST:PORT --domain DOMAIN --secret-file FILE\n"
    "                            --db FILE|postgresql://... [--lifetime SECONDS]\n"
    "                            [--lookups-per-minute N] [--max-ids-per-account N]\n"
    "                            [--log-bytes-per-minute N] [--probe-domain DOMAIN]\n"
    "                            [--log-file FILE]\n"
    "       zevodederi-directory --db FILE|postgresql://... --print-log\n"
    "\n"
    "The directory bot: an XMPP external component on DOMAIN that gives support hosts\n"
    "their support IDs, tells helpers which host holds an ID, and stores connection logs.\n"
    "Several bots may serve one domain when they share a PostgreSQL database. When the\n"
    "server goes away the bot signs in again (1 s, 2 s ... 30 s apart), keeping its state.\n"
    "\n"
    "  --server HOST:PORT       the XMPP server's component port\n"
    "  --domain DOMAIN          the component's domain, as the server is configured\n"
    "  --secret-file FILE       the component secret (first line; mode 0600)\n"
    "  --db FILE                SQLite database of registrations and logs (created)\n"
    "  --db postgresql://...    or a PostgreSQL database (libpq's URI; a password goes in\n"
    "                           ~/.pgpass or $PGPASSFILE, never here)\n"
    "  --lifetime SECONDS       how long a support ID lives (default 300)\n"
    "  --lookups-per-minute N   look-ups allowed per account and minute (default 10)\n"
    "  --max-ids-per-account N  live support IDs one account may hold (default 5)\n"
    "  --log-bytes-per-minute N bytes of connection log per account and minute\n"
    "                           (default 32768)\n"
    "  --probe-domain DOMAIN    where the bot's pings to hosts come from: with several bots\n"
    "                           on DOMAIN, one more domain of the component that only this\n"
    "                           bot's server serves (default DOMAIN)\n"
    "  --log-file FILE          the bot's log (default $XDG_STATE_HOME/zevodederi/\n"
    "                           zevodederi-directory.log)\n"
    "  --print-log              print the stored connection log and exit\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT (or --print-log done); 1 bad arguments\n"
    "or secret file; 2 cannot connect to the server or it refused the secret (at start;\n"
    "later losses are retried); 3 database error.\n";

namespace {

bool ParsePositive(const std::string& name, const std::string& text, int max, int* value,
                   std::string* error) {
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || parsed < 1 || parsed > max) {
    *error =
        name + " must be a whole number from 1 to " + std::to_string(max) + ", not '" + text + "'";
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

std::vector<SettingKey> DirectorySettingKeys() {
  std::vector<SettingKey> keys;
  for (const char* name :
       {"server", "domain", "secret-file", "db", "lifetime", "lookups-per-minute",
        "max-ids-per-account", "log-bytes-per-minute", "probe-domain", "log-file"}) {
    keys.push_back({name, SettingKey::Kind::kOption});
  }
  return keys;
}

bool ParseDirectoryArgs(const std::vector<std::string>& argv, DirectoryArgs* args,
                        std::string* error) {
  std::string server;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args->help = true;
      return true;
    }
    if (arg == "--print-log") {
      args->print_log = true;
      continue;
    }
    if (i + 1 >= argv.size()) {
      *error = arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument '" + arg + "'";
      return false;
    }
    const std::string& value = argv[++i];
    if (arg == "--server") {
      server = value;
    } else if (arg == "--domain") {
      args->domain = value;
    } else if (arg == "--probe-domain") {
      args->probe_domain = value;
    } else if (arg == "--secret-file") {
      args->secret_file = value;
    } else if (arg == "--db") {
      args->db_file = value;
    } else if (arg == "--log-file") {
      args->log_file = value;
    } else if (arg == "--lifetime") {
      if (!ParsePositive(arg, value, 24 * 60 * 60, &args->lifetime_seconds, error)) return false;
    } else if (arg == "--lookups-per-minute") {
      if (!ParsePositive(arg, value, 1000000, &args->lookups_per_minute, error)) return false;
    } else if (arg == "--max-ids-per-account") {
      if (!ParsePositive(arg, value, 100000, &args->max_ids_per_account, error)) return false;
    } else if (arg == "--log-bytes-per-minute") {
      if (!ParsePositive(arg, value, 1 << 30, &args->log_bytes_per_minute, error)) return false;
    } else {
      *error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  if (args->db_file.empty()) {
    *error = "--db FILE is required";
    return false;
  }
  if (args->print_log) return true;
  if (server.empty() || !net::ParseHostPort(server, &args->server_host, &args->server_port)) {
    *error = server.empty() ? "--server HOST:PORT is required"
                            : "--server must be HOST:PORT, not '" + server + "'";
    return false;
  }
  if (args->domain.empty()) {
    *error = "--domain DOMAIN is required";
    return false;
  }
  if (args->secret_file.empty()) {
    *error = "--secret-file FILE is required (the secret never goes on the command line)";
    return false;
  }
  return true;
}

bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error) {
  struct stat info;
  // stat follows symbolic links, so the type and mode tested below are those of the target.
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot read secret file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Tested before opening, since opening a FIFO for reading could block.
  if (!S_ISREG(info.st_mode)) {
    *error = "secret file " + path + " is not a regular file";
    return false;
  }
  // One group or other bit is enough to refuse: 0640 leaves 040 after the mask, while 0600 and
  // 0400 leave 0.
  if (info.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = "secret file " + path + " is open to other users; chmod 600 " + path;
    return false;
  }
  std::ifstream in(path);
  std::string line;
  // A file of zero bytes fails here, as getline finds nothing to read; one holding just a newline
  // yields an empty line and is reported as empty further down.
  if (!in || !std::getline(in, line)) {
    *error = "cannot read secret file " + path;
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Trailing carriage returns and spaces are gone by now, so a line made only of them counts as
  // empty. Leading spaces are kept as part of the secret.
  if (line.empty()) {
    *error = "secret file " + path + " is empty";
    return false;
  }
  *secret = line;
  return true;
}

}  // namespace duvazedi
