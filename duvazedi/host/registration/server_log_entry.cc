/*
 * Fills a log record's key-value map step by step and turns it into an XML element. A caller can
 * start from the session-state record, add host, mode and connection fields, and call ToStanza()
 * last, since that reads the map as it stands then.
 */
#include "duvazedi/host/registration/server_log_entry.h"

#include <sys/utsname.h>

#include <cstdio>

#include "base/logging.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

ServerLogEntry::ServerLogEntry() = default;

ServerLogEntry::~ServerLogEntry() = default;

std::unique_ptr<ServerLogEntry> ServerLogEntry::MakeSessionStateChange(bool connected) {
  auto entry = std::make_unique<ServerLogEntry>();
  entry->Set("role", "host");
  entry->Set("event-name", "session-state");
  entry->Set("session-state", connected ? "connected" : "closed");
  return entry;
}

void ServerLogEntry::AddHostFields() {
  // The machine as it is: reporting a fixed system would make the logs wrong.
  struct utsname name;
  if (uname(&name) == 0) {
    Set("os-name", name.sysname);
    Set("os-version", OsVersionFromRelease(name.release));
    Set("cpu", name.machine);
  } else {
    // When uname() fails the same three keys are still set, so the record keeps its attributes.
    Set("os-name", "Linux");
    Set("os-version", "0.0.0");
    Set("cpu", "");
  }
}

void ServerLogEntry::AddModeField(Mode mode) {
  switch (mode) {
    case IT2ME:
      Set("mode", "it2me");
      return;
    case ME2ME:
      Set("mode", "me2me");
      return;
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  CHECK(false);
}

void ServerLogEntry::AddConnectionTypeField(int route_type) {
  std::string name;
  // The range is checked before the cast, so GetTypeString() sees only values from DIRECT to
  // RELAY.
  if (route_type >= protocol::TransportRoute::DIRECT &&
      route_type <= protocol::TransportRoute::RELAY) {
    name = protocol::TransportRoute::GetTypeString(
        static_cast<protocol::TransportRoute::RouteType>(route_type));
  }
  Set("connection-type", name);
}

std::unique_ptr<xmpp::XmlElement> ServerLogEntry::ToStanza() const {
  auto entry = std::make_unique<xmpp::XmlElement>(DirectoryQName("entry"));
  for (const auto& [key, value] : values_) entry->SetAttr(xmpp::QName("", key), value);
  return entry;
}

std::string ServerLogEntry::OsVersionFromRelease(const std::string& release) {
  unsigned major = 0, minor = 0;
  // For 6.1.0-18-amd64 the scan reads 6 and 1 and ignores the rest; a lone 6 matches one number
  // and falls back.
  if (std::sscanf(release.c_str(), "%u.%u", &major, &minor) != 2) return "0.0.0";
  return std::to_string(major) + "." + std::to_string(minor) + ".0";
}

}  // namespace duvazedi
