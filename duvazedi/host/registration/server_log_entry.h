// One connection-log record for the logging bot: a flat set of key-value pairs, kept in
// ascending key order, written as the attributes of one "entry" element.
#ifndef DUVAZEDI_HOST_REGISTRATION_SERVER_LOG_ENTRY_H_
#define DUVAZEDI_HOST_REGISTRATION_SERVER_LOG_ENTRY_H_

#include <map>
#include <memory>
#include <string>

#include "duvazedi/protocol/session/transport.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class ServerLogEntry {
 public:
  enum Mode {
    IT2ME = 0,  // "it2me"
    ME2ME = 1,  // "me2me"
  };

  ServerLogEntry();
  ~ServerLogEntry();

  // "role" "host", "event-name" "session-state", "session-state" "connected" or "closed".
  static std::unique_ptr<ServerLogEntry> MakeSessionStateChange(bool connected);

  // "os-name", "os-version" and "cpu" of the machine the host runs on.
  void AddHostFields();
  // "mode"; only IT2ME and ME2ME are valid.
  void AddModeField(Mode mode);
  // "connection-type": "direct", "stun" or "relay" for route types 0, 1 and 2; any other
  // value gives the empty string.
  void AddConnectionTypeField(int route_type);

  // Sets |key|, replacing an earlier value.
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  const std::map<std::string, std::string>& values() const { return values_; }

  // A new "entry" element in "zadezi:remoting" with one plain attribute per key, in key
  // order.
  std::unique_ptr<xmpp::XmlElement> ToStanza() const;

  // "major.minor.0" of a kernel release such as "6.1.0-18-amd64"; "0.0.0" when it does not
  // start with two numbers.
  static std::string OsVersionFromRelease(const std::string& release);

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_REGISTRATION_SERVER_LOG_ENTRY_H_
