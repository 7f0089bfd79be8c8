// Asks the user's XMPP server for its STUN and TURN services the standard way (XEP-0215,
// "urn:xmpp:extdisco:2"), with the temporary credentials a TURN service hands out. The
// host uses it when the server does not answer the relay-information query. A service
// named by host name is looked up before the answer is handed on (the peer-to-peer agents
// take addresses only); one whose name does not resolve is left out.
//
// Network thread only, on a GLib message loop (the look-ups answer there). The signal strategy must
// outlive the request; destroying the request cancels a pending query.
#ifndef DUVAZEDI_JINGLE_GLUE_EXTERNAL_SERVICE_REQUEST_H_
#define DUVAZEDI_JINGLE_GLUE_EXTERNAL_SERVICE_REQUEST_H_

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "duvazedi/jingle_glue/iq_sender.h"

namespace duvazedi {

class SignalStrategy;

struct ExternalService {
  std::string type;       // "stun", "turn", "turns", ...
  std::string transport;  // "udp", "tcp", or "" when the server does not say
  std::string host;
  int port = 0;
  // Temporary credentials (TURN); secrets: never logged.
  std::string username;
  std::string password;
  // When the credentials end ("expires"); null when the server does not say.
  base::Time expires;
};

class ExternalServiceRequest {
 public:
  static const char kNamespace[];

  // The services in document order; |ok| is false when the server answered with an error
  // or nothing usable (or did not answer within the time-out).
  using Callback = base::Callback<void(bool ok, const std::vector<ExternalService>& services)>;

  explicit ExternalServiceRequest(SignalStrategy* signal_strategy);
  ExternalServiceRequest(const ExternalServiceRequest&) = delete;
  ExternalServiceRequest& operator=(const ExternalServiceRequest&) = delete;
  ~ExternalServiceRequest();

  // Sends the query to the account's own server; |callback| runs once. A query that cannot
  // be sent answers at once (from a posted task) with ok = false.
  void Send(base::TimeDelta timeout, const Callback& callback);

  // The first service of |type| for UDP (or of no stated transport) with a host and a
  // port in range, or null.
  static const ExternalService* FindUdp(const std::vector<ExternalService>& services,
                                        const std::string& type);

 private:
  struct Lookup;

  void OnResponse(IqRequest* request, const xmpp::XmlElement* stanza);
  // Starts a look-up for each service named by host name; Finish once all have answered.
  void ResolveNames();
  static void OnResolved(GObject* resolver, GAsyncResult* result, gpointer data);
  void OnAddress(size_t index, const std::string& address);
  void Finish(bool ok, const std::vector<ExternalService>& services);

  SignalStrategy* const signal_strategy_;
  IqSender iq_sender_;
  std::unique_ptr<IqRequest> request_;
  Callback callback_;
  // The services of the answer while names are looked up; an empty host marks one left out.
  std::vector<ExternalService> found_;
  size_t lookups_pending_ = 0;
  GCancellable* cancellable_ = nullptr;
  base::WeakPtrFactory<ExternalServiceRequest> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_EXTERNAL_SERVICE_REQUEST_H_
