#include "tools/client/client_args.h"

#include "tools/client/zevodederi_client.h"

namespace duvazedi {

const char kClientUsage[] =
    "usage: zevodederi-client --server HOST:PORT --jid USER@DOMAIN --token-file FILE|-\n"
    "                         [--access-code-file FILE|-] [options]\n"
    "\n"
    "Connects a helper to the host whose user read out an access code: looks the code up\n"
    "at the directory, proves it to the host, shows the host's screen in a window and\n"
    "sends the helper's mouse and keys. Without --access-code-file the window (or, with\n"
    "--headless, the terminal) asks for the code; it is never taken on the command line.\n"
    "\n"
    "%s"
    "  --access-code-file FILE  the access code on the first line; - reads standard input\n"
    "                           (after the token when that comes from there too)\n"
    "  --directory JID          the directory bot (default: $ZV_DIRECTORY_BOT_JID or the\n"
    "                           deployment's)\n"
    "  --codec LIST             video codecs to offer, preferred first (default\n"
    "                           screen,vp8,zip,verbatim)\n"
    "  --local-address ADDR     also gather ICE candidates on ADDR (repeatable; default\n"
    "                           127.0.0.1 when the server is on loopback)\n"
    "  --nat-traversal on|off   use the server's STUN and relay services (default on)\n"
    "  --one-to-one             start the window at 1:1 with scroll bars, not scaled to fit\n"
    "  --monitor N              show the host's monitor N (1 for the first) rather than the\n"
    "                           whole screen, when the host has several\n"
    "  --max-fps N              ask the host for up to N frames a second, 1..60 (default 60);\n"
    "                           0 asks nothing (the host's default pacing, 20)\n"
    "  --headless               no window: for scripts and tests\n"
    "  --seconds N              end N seconds after the first picture (needed with\n"
    "                           --headless)\n"
    "  --snapshot FILE.png      at the end, write the last picture there\n"
    "  --stats FILE.json        at the end, write what was measured there (frames, bytes,\n"
    "                           fps, kbit/s, input-to-picture latency p50 and p95, peak\n"
    "                           memory)\n"
    "  --script FILE            send the timed key and mouse events of FILE (see README)\n"
    "  --log-file FILE          the log (default $XDG_STATE_HOME/zevodederi/"
    "zevodederi-client.log)\n"
    "  --help                   this text\n"
    "\n"
    "Exit status: 0 ended by the helper or after --seconds; 1 bad arguments or unreadable\n"
    "files; 2 sign-in failed; 3 the host refused the access code; 4 no host shares under\n"
    "the code; 5 the directory did not answer; 6 the session could not be set up; 7 the\n"
    "host ended the session (its user stopped sharing); 8 the host is gone; 9 no picture\n"
    "came, or the snapshot or stats could not be written; 130 interrupted.\n";

std::vector<SettingKey> ClientSettingKeys() {
  using Kind = SettingKey::Kind;
  std::vector<SettingKey> keys = SignInSettingKeys();
  keys.insert(keys.end(), {{"codec", Kind::kOption},
                           {"nat-traversal", Kind::kOption},
                           {"one-to-one", Kind::kFlag},
                           {"log-file", Kind::kOption},
                           {"directory-bot-jid", Kind::kEnvironment},
                           {"auth-namespace", Kind::kEnvironment}});
  return keys;
}

namespace {

// Takes plain digits only, so signs, spaces and fractions are refused. The range check comes after
// the store: "0" is refused but has already been written to |*seconds|.
bool ParseSeconds(const std::string& value, int* seconds) {
  // Five digits at most keeps std::stoi below 100000, so it can neither overflow nor throw.
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *seconds = std::stoi(value);
  return *seconds >= 1 && *seconds <= 86400;
}

// Replaces the default list instead of adding to it, and keeps the order given, which is the order
// of preference. "zip,verbatim" gives the two codecs in two turns: the first ends at the comma at
// index 3, the second starts at 4 and finds no further comma.
bool ParseCodecs(const std::string& value, std::vector<protocol::ChannelConfig::Codec>* codecs) {
  codecs->clear();
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    // Without another comma, |comma| is npos and the count is still larger than what is left, so
    // substr stops at the end of the text. After a trailing comma the name is empty, as in "zip,",
    // and the list is refused.
    const protocol::ChannelConfig::Codec codec = CodecFromName(value.substr(start, comma - start));
    if (codec == protocol::ChannelConfig::CODEC_UNDEFINED) return false;
    codecs->push_back(codec);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Compares text only and resolves nothing; rfind with position 0 is a test for the prefix "127.".
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

bool ParseClientArgs(const std::vector<std::string>& argv, ClientArgs* args, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      args->help = true;
      return true;
    }
    if (flag == "--headless") {
      args->headless = true;
      continue;
    }
    if (flag == "--one-to-one") {
      args->one_to_one = true;
      continue;
    }
    if (flag == "--access-code") {
      *error =
          "--access-code is not taken on the command line (other local users see it there): "
          "use --access-code-file FILE, --access-code-file - (standard input), or type it when "
          "asked";
      return false;
    }
    switch (TakeSignInFlag(argv, &i, &args->sign_in, error)) {
      case SignInFlag::kTaken:
        continue;
      case SignInFlag::kBad:
        return false;
      case SignInFlag::kNotOurs:
        break;
    }
    const std::string& value = argv[i];
    if (flag == "--access-code-file") {
      args->access_code_file = value;
    } else if (flag == "--directory") {
      if (value.empty() || value.find_first_of("/ ") != std::string::npos) {
        *error = "--directory needs the directory bot's JID (DOMAIN or USER@DOMAIN)";
        return false;
      }
      args->directory_bot_jid = value;
    } else if (flag == "--codec") {
      if (!ParseCodecs(value, &args->codecs)) {
        *error = "--codec needs a comma-separated list of screen, vp8, zip and verbatim";
        return false;
      }
    } else if (flag == "--local-address") {
      args->local_addresses.push_back(value);
    } else if (flag == "--nat-traversal") {
      if (value != "on" && value != "off") {
        *error = "--nat-traversal needs on or off";
        return false;
      }
      args->nat_traversal = value == "on";
    } else if (flag == "--monitor") {
      int monitor = 0;
      if (!ParseSeconds(value, &monitor) || monitor > 16) {
        *error = "--monitor needs 1..16";
        return false;
      }
      args->monitor = monitor;
    } else if (flag == "--max-fps") {
      int fps = 0;
      if (value != "0" && (!ParseSeconds(value, &fps) || fps > 60)) {
        *error = "--max-fps needs 0..60";
        return false;
      }
      args->max_fps = fps;
    } else if (flag == "--seconds") {
      if (!ParseSeconds(value, &args->seconds)) {
        *error = "--seconds needs 1..86400";
        return false;
      }
    } else if (flag == "--snapshot" || flag == "--stats" || flag == "--script" ||
               flag == "--log-file") {
      if (value.empty()) {
        *error = flag + " needs a file name";
        return false;
      }
      (flag == "--snapshot" ? args->snapshot
       : flag == "--stats"  ? args->stats
       : flag == "--script" ? args->script
                            : args->log_file) = value;
    } else {
      *error = "unknown argument " + flag + " (see --help)";
      return false;
    }
  }
  if (!CheckSignInArgs(args->sign_in, error)) return false;
  if (args->headless && args->seconds == 0) {
    *error = "--headless needs --seconds N (how long to stay connected)";
    return false;
  }
  if (args->local_addresses.empty() && IsLoopback(args->sign_in.server_host)) {
    args->local_addresses.push_back("127.0.0.1");
  }
  return true;
}

}  // namespace duvazedi
