#include "duvazedi/jingle_glue/relay_discovery.h"

#include <vector>

#include "duvazedi/jingle_glue/external_service_request.h"
#include "duvazedi/jingle_glue/jingle_info_request.h"
#include "net/host_port.h"

namespace duvazedi {

RelayDiscovery::RelayDiscovery(SignalStrategy* signal_strategy)
    : signal_strategy_(signal_strategy) {}

RelayDiscovery::~RelayDiscovery() = default;

void RelayDiscovery::Start(base::TimeDelta timeout, const Callback& callback) {
  timeout_ = timeout;
  callback_ = callback;
  external_service_request_.reset();
  jingle_info_request_ = std::make_unique<JingleInfoRequest>(signal_strategy_);
  jingle_info_request_->set_unanswered_callback(
      base::Closure([this] { StartExternalServices(timeout_, callback_); }));
  jingle_info_request_->Send(base::Bind(&RelayDiscovery::OnJingleInfo, base::Unretained(this)));
}

void RelayDiscovery::StartExternalServices(base::TimeDelta timeout, const Callback& callback) {
  callback_ = callback;
  external_service_request_ = std::make_unique<ExternalServiceRequest>(signal_strategy_);
  external_service_request_->Send(
      timeout, base::Bind(&RelayDiscovery::OnExternalServices, base::Unretained(this)));
}

void RelayDiscovery::OnJingleInfo(const std::string& relay_token,
                                  const std::vector<std::string>& relay_hosts,
                                  const std::vector<StunServerAddress>& stun_hosts) {
  RelayInfo info;
  info.source = RelayInfo::Source::kRelayInformation;
  // Bracketed when it is an IPv6 address, so the text parses back.
  if (!stun_hosts.empty()) {
    info.stun_server = net::FormatHostPort(stun_hosts.front().host, stun_hosts.front().port);
  }
  if (!relay_hosts.empty()) info.relay_server = relay_hosts.front();
  info.relay_token = relay_token;
  if (!callback_.is_null()) base::ResetAndRun(callback_, info);
}

void RelayDiscovery::OnExternalServices(bool ok, const std::vector<ExternalService>& services) {
  RelayInfo info;
  info.source = ok ? RelayInfo::Source::kExternalServices : RelayInfo::Source::kNone;
  if (const ExternalService* stun = ExternalServiceRequest::FindUdp(services, "stun")) {
    info.stun_server = net::FormatHostPort(stun->host, stun->port);
  }
  if (const ExternalService* turn = ExternalServiceRequest::FindUdp(services, "turn")) {
    info.relay_server = net::FormatHostPort(turn->host, turn->port);
    info.relay_username = turn->username;
    info.relay_password = turn->password;
    info.expires = turn->expires;
    // A TURN server also answers STUN binding requests on the same port.
    if (info.stun_server.empty()) info.stun_server = info.relay_server;
  }
  if (!callback_.is_null()) base::ResetAndRun(callback_, info);
}

}  // namespace duvazedi
