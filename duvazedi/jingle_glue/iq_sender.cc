/*
 * Builds and sends IQ stanzas and pairs incoming replies with the requests waiting for them. A
 * request enters the map under its id once its stanza is sent. It leaves when an acceptable reply
 * arrives or the request is destroyed, whichever is first. An incoming stanza passes checks of
 * name, type, id and sender in turn; a failed check returns false and leaves the waiting requests
 * as they were. Replies and time-outs both end in DeliverResponse, which lets the callback run
 * once.
 */
#include "duvazedi/jingle_glue/iq_sender.h"

#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/jingle_glue/stanza_for_log.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

IqSender::IqSender(SignalStrategy* signal_strategy) : signal_strategy_(signal_strategy) {
  signal_strategy_->AddListener(this);
}

IqSender::~IqSender() { signal_strategy_->RemoveListener(this); }

std::unique_ptr<xmpp::XmlElement> IqSender::MakeIqStanza(const std::string& type,
                                                         const std::string& addressee,
                                                         std::unique_ptr<xmpp::XmlElement> body) {
  auto stanza = std::make_unique<xmpp::XmlElement>(xmpp::kQnIq);
  stanza->SetAttr(xmpp::kQnType, type);
  if (!addressee.empty()) stanza->SetAttr(xmpp::kQnTo, addressee);
  if (body) stanza->AddElement(std::move(body));
  return stanza;
}

std::unique_ptr<IqRequest> IqSender::SendIq(const std::string& type, const std::string& addressee,
                                            std::unique_ptr<xmpp::XmlElement> body,
                                            const ReplyCallback& callback) {
  return SendIq(MakeIqStanza(type, addressee, std::move(body)), callback);
}

std::unique_ptr<IqRequest> IqSender::SendIq(std::unique_ptr<xmpp::XmlElement> stanza,
                                            const ReplyCallback& callback) {
  // Read before the stanza is moved away. A stanza without "to" gives an empty addressee, which
  // IsFromAddressee takes as a request to the account itself.
  std::string addressee = stanza->Attr(xmpp::kQnTo);
  std::string id = signal_strategy_->GetNextId();
  stanza->SetAttr(xmpp::kQnId, id);
  // Registration comes after the send, so a failed send leaves nothing in the map to undo.
  if (!signal_strategy_->SendStanza(std::move(stanza))) return nullptr;
  // A reused id would overwrite the entry of a request that is still waiting, and its reply would
  // go to the wrong callback.
  CHECK(requests_.find(id) == requests_.end());
  std::unique_ptr<IqRequest> request(new IqRequest(this, callback, addressee));
  // The map holds plain pointers, since the caller owns the request; ~IqRequest takes its entry
  // out again. Without a callback there is no entry, so the reply is reported as not consumed.
  if (!callback.is_null()) requests_[id] = request.get();
  return request;
}

// Searches by pointer because a request does not know its id. Finding nothing is normal: the reply
// may have erased the entry already, or the request had no callback.
void IqSender::RemoveRequest(IqRequest* request) {
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    if (it->second == request) {
      requests_.erase(it);
      return;
    }
  }
}

// A disconnect does not end waiting requests: they stay until a reply, their time-out or their
// destruction.
void IqSender::OnSignalStrategyStateChange(SignalStrategy::State state) {}

bool IqSender::IsFromAddressee(const std::string& addressee, const std::string& from) const {
  if (addressee == from) return true;
  if (!addressee.empty() || from.empty()) return false;
  // A request without "to" goes to the account itself, and the server answers it on the
  // account's behalf: from no address, from the account's bare JID or from the server's
  // domain (RFC 6120, 10.3.3; ejabberd uses the bare JID). Nobody else may answer it.
  const xmpp::Jid sender(from);
  const xmpp::Jid account(signal_strategy_->GetLocalJid());
  if (!sender.IsBare() || !account.IsValid() || sender.domain() != account.domain()) return false;
  return sender.node().empty() || sender.node() == account.node();
}

bool IqSender::OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) {
  if (stanza->Name() != xmpp::kQnIq) {
    if (non_iq_log_.Allow()) {
      LOG(WARNING) << "Received unexpected non-IQ packet " << StanzaForLog(*stanza)
                   << non_iq_log_.Suffix();
    }
    return false;
  }
  const std::string& type = stanza->Attr(xmpp::kQnType);
  if (type.empty()) {
    if (malformed_iq_log_.Allow()) {
      LOG(WARNING) << "IQ packet missing type " << StanzaForLog(*stanza)
                   << malformed_iq_log_.Suffix();
    }
    return false;
  }
  // "get" and "set" are requests from the other side, so they are left to other listeners without
  // a warning.
  if (type != xmpp::kTypeResult && type != xmpp::kTypeError) return false;
  const std::string& id = stanza->Attr(xmpp::kQnId);
  if (id.empty()) {
    if (malformed_iq_log_.Allow()) {
      LOG(WARNING) << "IQ packet missing id " << StanzaForLog(*stanza)
                   << malformed_iq_log_.Suffix();
    }
    return false;
  }
  const std::string& from = stanza->Attr(xmpp::kQnFrom);

  auto it = requests_.find(id);
  // The map is ordered by id as text, so the first match is the smallest string: "10" would come
  // before "9".
  if (it == requests_.end()) {
    // A reply whose id was changed on the way still reaches a request to the same peer.
    for (it = requests_.begin(); it != requests_.end(); ++it) {
      if (IsFromAddressee(it->second->addressee_, from)) break;
    }
  }
  if (it == requests_.end()) return false;

  IqRequest* request = it->second;
  // Matters when the id matched: a peer that guesses an id cannot answer for another. The request
  // stays in the map and can still get its real reply.
  if (!IsFromAddressee(request->addressee_, from)) {
    LOG(ERROR) << "Received IQ response from from a invalid JID. Ignoring it."
               << " Message received from: " << from << " Original JID: " << request->addressee_;
    return false;
  }
  // Erased first, because the callback may destroy the request or send new ones, which changes the
  // map. Neither the iterator nor the request may be used after the delivery.
  requests_.erase(it);
  request->DeliverResponse(stanza);
  return true;
}

IqRequest::IqRequest(IqSender* sender, const IqSender::ReplyCallback& callback,
                     const std::string& addressee)
    : sender_(sender), callback_(callback), addressee_(addressee) {}

IqRequest::~IqRequest() { sender_->RemoveRequest(this); }

void IqRequest::SetTimeout(base::TimeDelta timeout) {
  // The weak pointer turns the task into a no-op once the request is destroyed. If the reply came
  // first, the task still runs but finds the callback already reset.
  base::MessageLoopProxy::current()->PostDelayedTask(
      "duvazedi::IqRequest::SetTimeout",
      base::Bind(&IqRequest::OnTimeout, weak_factory_.GetWeakPtr()), timeout);
}

// The map entry stays, so a late reply is still matched and consumed, then dropped by the null
// check in DeliverResponse.
void IqRequest::OnTimeout() { DeliverResponse(nullptr); }

void IqRequest::DeliverResponse(const xmpp::XmlElement* stanza) {
  if (callback_.is_null()) return;
  // The callback may destroy this request and callback_ with it, so a local copy runs. Resetting
  // the member first is what limits it to one run.
  IqSender::ReplyCallback callback = callback_;
  callback_.Reset();
  callback.Run(this, stanza);
}

}  // namespace duvazedi
