// Sends IQ requests over a SignalStrategy and routes each "result" or "error" reply to the
// IqRequest that asked, which its caller owns. Destroying the IqRequest cancels it; a
// time-out is optional per request.
//
// Network thread only. The signal strategy must outlive the sender, and the sender its
// requests. Every user of signalling owns its own sender.
#ifndef DUVAZEDI_JINGLE_GLUE_IQ_SENDER_H_
#define DUVAZEDI_JINGLE_GLUE_IQ_SENDER_H_

#include <map>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/log_throttle.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class IqRequest;

class IqSender : public SignalStrategy::Listener {
 public:
  // Runs once with the request and the reply (borrowed for the call), or with a null
  // reply when the request timed out. The callback may destroy the request.
  using ReplyCallback = base::Callback<void(IqRequest*, const xmpp::XmlElement*)>;

  explicit IqSender(SignalStrategy* signal_strategy);
  IqSender(const IqSender&) = delete;
  IqSender& operator=(const IqSender&) = delete;
  ~IqSender() override;

  // An "iq" in "jabber:client" with "type", then "to" unless |addressee| is empty, and
  // |body| as its child; no "id" yet.
  static std::unique_ptr<xmpp::XmlElement> MakeIqStanza(const std::string& type,
                                                        const std::string& addressee,
                                                        std::unique_ptr<xmpp::XmlElement> body);

  // Sends the request. Null when it could not be sent: no request exists then and the
  // callback never runs. A request with a null callback is sent and its reply ignored.
  std::unique_ptr<IqRequest> SendIq(const std::string& type, const std::string& addressee,
                                    std::unique_ptr<xmpp::XmlElement> body,
                                    const ReplyCallback& callback);
  // As above for a prepared stanza; the "id" attribute is added here.
  std::unique_ptr<IqRequest> SendIq(std::unique_ptr<xmpp::XmlElement> stanza,
                                    const ReplyCallback& callback);

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override;

 private:
  // Whether a reply from |from| may answer a request sent to |addressee|.
  bool IsFromAddressee(const std::string& addressee, const std::string& from) const;

  friend class IqRequest;

  void RemoveRequest(IqRequest* request);

  SignalStrategy* const signal_strategy_;
  std::map<std::string, IqRequest*> requests_;  // waiting requests with a callback
  // Any account on the server can send the host stanzas that are not replies, or
  // malformed ones.
  base::LogThrottle non_iq_log_;
  base::LogThrottle malformed_iq_log_;
};

class IqRequest {
 public:
  ~IqRequest();

  // Runs the callback with a null reply after |timeout|, unless it has run by then. A
  // reply that arrives later is consumed without a callback.
  void SetTimeout(base::TimeDelta timeout);

 private:
  friend class IqSender;

  IqRequest(IqSender* sender, const IqSender::ReplyCallback& callback,
            const std::string& addressee);
  void OnTimeout();
  void DeliverResponse(const xmpp::XmlElement* stanza);

  IqSender* const sender_;
  IqSender::ReplyCallback callback_;
  const std::string addressee_;
  base::WeakPtrFactory<IqRequest> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_IQ_SENDER_H_
