#include "duvazedi/jingle_glue/jingle_info_request.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/decimal.h"
#include "base/logging.h"
#include "duvazedi/jingle_glue/stanza_for_log.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

xmpp::QName InfoQn(const char* local) {
  return xmpp::QName(JingleInfoRequest::kJingleInfoNamespace, local);
}

// A UDP port in whole decimal; anything else (sign junk, trailing text, 0, past 65535)
// is not a port.
bool ParsePort(const std::string& text, int* port) {
  return base::ParseDecimal(text, 1, 65535, port);
}

}  // namespace

const char JingleInfoRequest::kJingleInfoNamespace[] = "zadezi:jingleinfo";

JingleInfoRequest::JingleInfoRequest(SignalStrategy* signal_strategy)
    : iq_sender_(signal_strategy) {}

// Members are destroyed in reverse order, so request_ goes while iq_sender_ still exists, which
// ~IqRequest needs.
JingleInfoRequest::~JingleInfoRequest() = default;

void JingleInfoRequest::Send(const OnJingleInfoCallback& callback) {
  on_jingle_info_cb_ = callback;
  auto query = std::make_unique<xmpp::XmlElement>(InfoQn("query"), true);
  // Unretained works because this object owns the request: destroying it cancels the request, and
  // OnResponse cannot run afterwards. Sending again replaces request_ and so cancels the earlier
  // query.
  request_ = iq_sender_.SendIq(xmpp::kTypeGet, std::string(), std::move(query),
                               base::Bind(&JingleInfoRequest::OnResponse, base::Unretained(this)));
}

void JingleInfoRequest::OnResponse(IqRequest* request, const xmpp::XmlElement* stanza) {
  if (!stanza) return;  // only a time-out gives no stanza, and none is set
  const xmpp::XmlElement* query = stanza->FirstNamed(InfoQn("query"));
  // An error may carry the query back (ejabberd does): only a result answers it.
  if (!query || stanza->Attr(xmpp::kQnType) != xmpp::kTypeResult) {
    LOG(WARNING) << "No Jingle info found in Jingle Info query response." << StanzaForLog(*stanza);
    if (!unanswered_cb_.is_null()) base::ResetAndRun(unanswered_cb_);
    return;
  }

  std::vector<StunServerAddress> stun_hosts;
  if (const xmpp::XmlElement* stun = query->FirstNamed(InfoQn("stun"))) {
    for (const xmpp::XmlElement* server = stun->FirstNamed(InfoQn("server")); server;
         server = server->NextNamed(InfoQn("server"))) {
      const std::string& host = server->Attr(xmpp::QName("", "host"));
      const std::string& port_text = server->Attr(xmpp::QName("", "udp"));
      if (host.empty() || port_text.empty()) continue;
      int port = 0;
      if (!ParsePort(port_text, &port)) {
        LOG(WARNING) << "Unable to parse port in stanza" << StanzaForLog(*stanza);
        continue;
      }
      stun_hosts.push_back({host, port});
    }
  }

  std::vector<std::string> relay_hosts;
  std::string relay_token;
  if (const xmpp::XmlElement* relay = query->FirstNamed(InfoQn("relay"))) {
    relay_token = relay->TextNamed(InfoQn("token"));
    for (const xmpp::XmlElement* server = relay->FirstNamed(InfoQn("server")); server;
         server = server->NextNamed(InfoQn("server"))) {
      const std::string& host = server->Attr(xmpp::QName("", "host"));
      if (!host.empty()) relay_hosts.push_back(host);
    }
  }

  if (!on_jingle_info_cb_.is_null()) {
    base::ResetAndRun(on_jingle_info_cb_, relay_token, relay_hosts, stun_hosts);
  }
}

}  // namespace duvazedi
