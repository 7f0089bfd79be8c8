/*
 * Turns environment variables into one settings value, with a fallback for each variable that is
 * unset or empty. A malformed port or server list is logged and does not stop the rest from
 * loading. Get builds the value on first use and keeps it, while each FromEnvironment call reads
 * the environment again.
 */
#include "duvazedi/jingle_glue/signaling_settings.h"

#include <cstdlib>

#include "base/logging.h"
#include "net/host_port.h"

namespace duvazedi {

namespace {

const char kDefaultXmppHost[] = "talk.zeradovi.com";
const int kDefaultXmppPort = 5222;
const char kDefaultAuthNamespace[] = "http://www.zeradovi.com/vorm/protocol/auth";
const char kDefaultDirectoryBotJid[] = "directory.zeradovi.com";

std::string FromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

bool SignalingSettings::ParseServerList(const std::string& text,
                                        std::vector<std::pair<std::string, int>>* servers) {
  // Empty text skips the loop and gives an empty list with true, so an unset variable is no error.
  servers->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string host;
    int port = 0;
    if (!net::ParseHostPort(text.substr(start, end - start), &host, &port)) return false;
    servers->emplace_back(host, port);
    // Steps past the comma: "a:1,b:2" yields starts 0 and 4, then 8, which ends the loop. A single
    // trailing comma is accepted too.
    start = end + 1;
  }
  return true;
}

SignalingSettings SignalingSettings::FromEnvironment() {
  SignalingSettings settings;
  settings.xmpp_host = FromEnv("ZV_XMPP_HOST", kDefaultXmppHost);
  settings.xmpp_port = kDefaultXmppPort;
  std::string port = FromEnv("ZV_XMPP_PORT", "");
  if (!port.empty()) {
    char* end = nullptr;
    long value = std::strtol(port.c_str(), &end, 10);
    // The end check refuses "5222x"; a number too big for long is clamped by strtol and fails the
    // range.
    if (end && *end == '\0' && value > 0 && value <= 65535) {
      settings.xmpp_port = static_cast<int>(value);
    } else {
      LOG(WARNING) << "Ignoring invalid ZV_XMPP_PORT \"" << port << "\"";
    }
  }
  const std::string others = FromEnv("ZV_XMPP_SERVERS", "");
  if (!ParseServerList(others, &settings.other_servers)) {
    LOG(WARNING) << "Ignoring invalid ZV_XMPP_SERVERS \"" << others << "\"";
    settings.other_servers.clear();
  }
  settings.ca_file = FromEnv("ZV_XMPP_CA_FILE", "");
  settings.auth_namespace = FromEnv("ZV_AUTH_NAMESPACE", kDefaultAuthNamespace);
  settings.directory_bot_jid = FromEnv("ZV_DIRECTORY_BOT_JID", kDefaultDirectoryBotJid);
  // The same bot takes the logs unless the deployment splits them.
  settings.logging_bot_jid = FromEnv("ZV_LOGGING_BOT_JID", settings.directory_bot_jid.c_str());
  return settings;
}

const SignalingSettings& SignalingSettings::Get() {
  // Never deleted, so the reference stays valid even during static destruction.
  static const SignalingSettings* settings = new SignalingSettings(FromEnvironment());
  return *settings;
}

}  // namespace duvazedi
