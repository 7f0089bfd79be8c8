// How a host learns the STUN and relay servers its peer-to-peer transport may use: the
// relay-information query first; when the server answers that with an error (a standard
// server, such as ejabberd, does not know it), the standard external service discovery
// at once. The session manager and zevodederi-xmpp-probe both ask this way, so that the
// probe reports what a host would get.
//
// Network thread only, on a GLib message loop. The signal strategy must outlive the
// discovery; destroying it cancels what is pending.
#ifndef DUVAZEDI_JINGLE_GLUE_RELAY_DISCOVERY_H_
#define DUVAZEDI_JINGLE_GLUE_RELAY_DISCOVERY_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/time.h"

namespace duvazedi {

class ExternalServiceRequest;
class JingleInfoRequest;
class SignalStrategy;
struct ExternalService;
struct StunServerAddress;

struct RelayInfo {
  enum class Source {
    kRelayInformation,  // the server answered the relay-information query
    kExternalServices,  // it answered the standard discovery
    kNone,              // it answered neither with anything usable (or not in time)
  };
  Source source = Source::kNone;
  std::string stun_server;   // HOST:PORT (IPv6 bracketed); empty: none
  std::string relay_server;  // a relay host, or HOST:PORT for TURN; empty: none
  // Secrets that authorise relay use: never logged.
  std::string relay_token;  // with the relay-information answer
  std::string relay_username;
  std::string relay_password;
  // When TURN credentials end; null when the server does not say.
  base::Time expires;
};

class RelayDiscovery {
 public:
  using Callback = base::Callback<void(const RelayInfo&)>;

  explicit RelayDiscovery(SignalStrategy* signal_strategy);
  RelayDiscovery(const RelayDiscovery&) = delete;
  RelayDiscovery& operator=(const RelayDiscovery&) = delete;
  ~RelayDiscovery();

  // Asks; |callback| runs once. The relay-information query waits for its answer (servers
  // that know it answer at once); the standard discovery waits at most |timeout|.
  void Start(base::TimeDelta timeout, const Callback& callback);
  // Asks the standard way only (new TURN credentials before the old ones end).
  void StartExternalServices(base::TimeDelta timeout, const Callback& callback);

 private:
  void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                    const std::vector<StunServerAddress>& stun_hosts);
  void OnExternalServices(bool ok, const std::vector<ExternalService>& services);

  SignalStrategy* const signal_strategy_;
  base::TimeDelta timeout_;
  Callback callback_;
  std::unique_ptr<JingleInfoRequest> jingle_info_request_;
  std::unique_ptr<ExternalServiceRequest> external_service_request_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_RELAY_DISCOVERY_H_
