#include "duvazedi/jingle_glue/external_service_request.h"

#include "base/decimal.h"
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
  return text.size() <= 5 && base::ParseDecimal(text, 1, 65535, port);
}

// An XEP-0082 date and time ("2030-01-01T00:00:00Z"); null when it is not one.
base::Time ParseDateTime(const std::string& text) {
  if (text.empty()) return base::Time();
  GTimeZone* utc = g_time_zone_new_utc();
  // UTC applies only when the text names no zone of its own.
  GDateTime* parsed = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!parsed) return base::Time();
  // Whole seconds are scaled to microseconds before the fraction is added: 2 s and 500000 us give
  // 2500000.
  const base::Time time = base::Time::FromMicrosecondsSinceEpoch(
      g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed));
  g_date_time_unref(parsed);
  return time;
}

}  // namespace

const char ExternalServiceRequest::kNamespace[] = "urn:xmpp:extdisco:2";

ExternalServiceRequest::ExternalServiceRequest(SignalStrategy* signal_strategy)
    : signal_strategy_(signal_strategy), iq_sender_(signal_strategy) {}

// One look-up in flight; owns nothing of the request, which may be gone when it answers.
struct ExternalServiceRequest::Lookup {
  base::WeakPtr<ExternalServiceRequest> request;
  size_t index;
  std::string host;
};

ExternalServiceRequest::~ExternalServiceRequest() {
  // Cancelled look-ups still report back later; by then their weak pointer is null, so they touch
  // nothing here. Without any look-up there is no cancellable to release.
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
}

void ExternalServiceRequest::Send(base::TimeDelta timeout, const Callback& callback) {
  callback_ = callback;
  // The server itself keeps the list: the query goes to the account's domain.
  const xmpp::Jid account(signal_strategy_->GetLocalJid());
  auto services = std::make_unique<xmpp::XmlElement>(DiscoQn("services"), true);
  if (account.IsValid()) {
    request_ =
        iq_sender_.SendIq(xmpp::kTypeGet, account.domain(), std::move(services),
                          base::Bind(&ExternalServiceRequest::OnResponse, base::Unretained(this)));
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
    if (entry.type.empty() || entry.host.empty() ||
        !ParsePort(Attr(*service, "port"), &entry.port)) {
      LOG(WARNING) << "Skipping an external service without type, host or a valid port";
      continue;
    }
    entry.username = Attr(*service, "username");
    entry.password = Attr(*service, "password");
    entry.expires = ParseDateTime(Attr(*service, "expires"));
    found.push_back(std::move(entry));
  }
  found_ = std::move(found);
  ResolveNames();
}

// Starts one look-up for each host that is not already an IP address. GLib delivers the results
// from the main loop, never from within the starting call, so the pending count is complete before
// the first result can lower it.
void ExternalServiceRequest::ResolveNames() {
  GResolver* resolver = g_resolver_get_default();
  for (size_t i = 0; i < found_.size(); ++i) {
    if (g_hostname_is_ip_address(found_[i].host.c_str())) continue;
    if (!cancellable_) cancellable_ = g_cancellable_new();
    ++lookups_pending_;
    // The index stays valid because the list keeps its size and order until the last look-up has
    // answered.
    auto* lookup = new Lookup{weak_factory_.GetWeakPtr(), i, found_[i].host};
    g_resolver_lookup_by_name_async(resolver, found_[i].host.c_str(), cancellable_,
                                    &ExternalServiceRequest::OnResolved, lookup);
  }
  g_object_unref(resolver);
  // Nothing is pending when every host was numeric or the list is empty; the result is then
  // delivered straight away.
  if (lookups_pending_ > 0) return;
  // The callback may destroy this request: it gets a copy of its own.
  std::vector<ExternalService> services = std::move(found_);
  found_.clear();
  Finish(true, services);
}

void ExternalServiceRequest::OnResolved(GObject* resolver, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  GError* error = nullptr;
  GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &error);
  // The agents bind IPv4 sockets: an IPv4 address if there is one.
  GInetAddress* chosen = nullptr;
  for (GList* item = addresses; item; item = item->next) {
    GInetAddress* candidate = G_INET_ADDRESS(item->data);
    // The first address is the fallback, so a host with only IPv6 addresses is still kept.
    if (!chosen) chosen = candidate;
    if (g_inet_address_get_family(candidate) == G_SOCKET_FAMILY_IPV4) {
      chosen = candidate;
      break;
    }
  }
  std::string address;
  if (chosen) {
    // The chosen address belongs to the result list, so its text has to be copied out before that
    // list is freed.
    gchar* text = g_inet_address_to_string(chosen);
    address = text;
    g_free(text);
  }
  g_resolver_free_addresses(addresses);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error && !cancelled) {
    LOG(WARNING) << "Leaving out the external service on " << lookup->host
                 << ": its name does not resolve (" << error->message << ")";
  }
  if (error) g_error_free(error);
  // Null once the request is gone. A failed look-up still reports, with an empty address, because
  // otherwise the pending count would never reach zero and the callback would never run.
  if (ExternalServiceRequest* request = lookup->request.get()) {
    if (!cancelled) request->OnAddress(lookup->index, address);
  }
}

void ExternalServiceRequest::OnAddress(size_t index, const std::string& address) {
  // An empty address marks the entry for removal. With three services of which the second fails,
  // the last answer delivers the first and third in their original order.
  found_[index].host = address;
  if (--lookups_pending_ > 0) return;
  std::vector<ExternalService> resolved;
  for (ExternalService& service : found_) {
    if (!service.host.empty()) resolved.push_back(std::move(service));
  }
  found_.clear();
  Finish(true, resolved);
}

void ExternalServiceRequest::Finish(bool ok, const std::vector<ExternalService>& services) {
  // The callback is cleared before it runs, so it fires at most once and may destroy this object.
  if (!callback_.is_null()) base::ResetAndRun(callback_, ok, services);
}

const ExternalService* ExternalServiceRequest::FindUdp(const std::vector<ExternalService>& services,
                                                       const std::string& type) {
  for (const ExternalService& service : services) {
    if (service.type == type && (service.transport.empty() || service.transport == "udp")) {
      return &service;
    }
  }
  return nullptr;
}

}  // namespace duvazedi
