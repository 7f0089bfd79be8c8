#include "duvazedi/jingle_glue/external_service_request.h"

#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

xmpp::QName DiscoQn(const char* local) {
  return xmpp::QName(ExternalServiceRequest::kNamespace, local);
}

const std::string& Attr(const xmpp::XmlElement& element, const char* name) {
  return element.Attr(xmpp::QName("", name));
}

// A port as XEP-0215 writes it: decimal, 1..65535, nothing else.
bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

const char ExternalServiceRequest::kNamespace[] = "urn:xmpp:extdisco:2";

ExternalServiceRequest::ExternalServiceRequest(SignalStrategy* signal_strategy)
    : signal_strategy_(signal_strategy), iq_sender_(signal_strategy) {}

ExternalServiceRequest::~ExternalServiceRequest() = default;

void ExternalServiceRequest::Send(base::TimeDelta timeout, const Callback& callback) {
  callback_ = callback;
  // The server itself keeps the list: the query goes to the account's domain.
  const xmpp::Jid account(signal_strategy_->GetLocalJid());
  auto services = std::make_unique<xmpp::XmlElement>(DiscoQn("services"), true);
  if (account.IsValid()) {
    request_ = iq_sender_.SendIq(xmpp::kTypeGet, account.domain(), std::move(services),
                                 base::Bind(&ExternalServiceRequest::OnResponse,
                                            base::Unretained(this)));
  }
  if (!request_) {
    base::MessageLoopProxy::current()->PostTask(
        "duvazedi::ExternalServiceRequest::Send",
        base::Bind(&ExternalServiceRequest::Finish, weak_factory_.GetWeakPtr(), false,
                   std::vector<ExternalService>()));
    return;
  }
  request_->SetTimeout(timeout);
}

void ExternalServiceRequest::OnResponse(IqRequest*, const xmpp::XmlElement* stanza) {
  std::vector<ExternalService> found;
  if (!stanza) {
    LOG(WARNING) << "The server did not answer the external service discovery query";
    Finish(false, found);
    return;
  }
  const xmpp::XmlElement* services = stanza->FirstNamed(DiscoQn("services"));
  if (stanza->Attr(xmpp::kQnType) != xmpp::kTypeResult || !services) {
    LOG(WARNING) << "The server offers no external service discovery (answer of type \""
                 << stanza->Attr(xmpp::kQnType) << "\")";
    Finish(false, found);
    return;
  }
  for (const xmpp::XmlElement* service = services->FirstNamed(DiscoQn("service")); service;
       service = service->NextNamed(DiscoQn("service"))) {
    ExternalService entry;
    entry.type = Attr(*service, "type");
    entry.transport = Attr(*service, "transport");
    entry.host = Attr(*service, "host");
    if (entry.type.empty() || entry.host.empty() || !ParsePort(Attr(*service, "port"), &entry.port)) {
      LOG(WARNING) << "Skipping an external service without type, host or a valid port";
      continue;
    }
    entry.username = Attr(*service, "username");
    entry.password = Attr(*service, "password");
    found.push_back(std::move(entry));
  }
  Finish(true, found);
}

void ExternalServiceRequest::Finish(bool ok, const std::vector<ExternalService>& services) {
  if (!callback_.is_null()) base::ResetAndRun(callback_, ok, services);
}

const ExternalService* ExternalServiceRequest::FindUdp(
    const std::vector<ExternalService>& services, const std::string& type) {
  for (const ExternalService& service : services) {
    if (service.type == type && (service.transport.empty() || service.transport == "udp")) {
      return &service;
    }
  }
  return nullptr;
}

}  // namespace duvazedi
