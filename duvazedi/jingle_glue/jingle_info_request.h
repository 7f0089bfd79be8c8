// Asks the XMPP service for the STUN servers, relay servers and relay token the
// peer-to-peer transport may use, and hands the parsed answer to its owner (the session
// manager).
//
// Network thread only. The signal strategy must outlive the request. Destroying the
// request cancels a pending query.
#ifndef DUVAZEDI_JINGLE_GLUE_JINGLE_INFO_REQUEST_H_
#define DUVAZEDI_JINGLE_GLUE_JINGLE_INFO_REQUEST_H_

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "duvazedi/jingle_glue/iq_sender.h"

namespace duvazedi {

class SignalStrategy;

// A STUN server as the service names it: a host name or address, and a UDP port.
struct StunServerAddress {
  std::string host;
  int port = 0;
};

class JingleInfoRequest {
 public:
  // Relay token, relay host names, STUN servers; each list in document order.
  using OnJingleInfoCallback = base::Callback<void(
      const std::string&, const std::vector<std::string>&, const std::vector<StunServerAddress>&)>;

  static const char kJingleInfoNamespace[];

  explicit JingleInfoRequest(SignalStrategy* signal_strategy);
  JingleInfoRequest(const JingleInfoRequest&) = delete;
  JingleInfoRequest& operator=(const JingleInfoRequest&) = delete;
  ~JingleInfoRequest();

  // Sends the query; |callback| runs once when a usable answer arrives. If the query
  // cannot be sent, or the answer has no "query", the callback never runs. No time-out.
  void Send(const OnJingleInfoCallback& callback);

  // Runs once instead when the server answers with an error or without "query": it does
  // not offer the query (a standard server), and the owner may ask another way.
  void set_unanswered_callback(const base::Closure& callback) { unanswered_cb_ = callback; }

 private:
  void OnResponse(IqRequest* request, const xmpp::XmlElement* stanza);

  IqSender iq_sender_;
  std::unique_ptr<IqRequest> request_;
  OnJingleInfoCallback on_jingle_info_cb_;
  base::Closure unanswered_cb_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_JINGLE_INFO_REQUEST_H_
