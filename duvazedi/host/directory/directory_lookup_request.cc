#include "duvazedi/host/directory/directory_lookup_request.h"

#include "base/logging.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

// The stanza error condition of an error reply; empty when it has none.
std::string ErrorCondition(const xmpp::XmlElement& response) {
  const xmpp::XmlElement* error =
      response.FirstNamed(xmpp::QName(response.Name().Namespace(), "error"));
  if (!error) return std::string();
  for (const xmpp::XmlElement* child = error->FirstElement(); child; child = child->NextElement()) {
    if (child->Name().Namespace() == xmpp::kNsStanzas && child->Name().LocalPart() != "text") {
      return child->Name().LocalPart();
    }
  }
  return std::string();
}

}  // namespace

DirectoryLookupRequest::DirectoryLookupRequest(SignalStrategy* signal_strategy,
                                               const std::string& directory_bot_jid)
    : directory_bot_jid_(directory_bot_jid), iq_sender_(signal_strategy) {}

DirectoryLookupRequest::~DirectoryLookupRequest() = default;

void DirectoryLookupRequest::Send(const std::string& support_id, const Callback& callback,
                                  base::TimeDelta timeout) {
  DCHECK(callback_.is_null() && !request_);
  callback_ = callback;
  request_ =
      iq_sender_.SendIq(xmpp::kTypeGet, directory_bot_jid_, MakeLookupSupportHost(support_id),
                        base::Bind(&DirectoryLookupRequest::OnResponse, base::Unretained(this)));
  if (!request_) {
    Finish(kFailed, std::string());
    return;
  }
  if (timeout > base::TimeDelta()) request_->SetTimeout(timeout);
}

void DirectoryLookupRequest::OnResponse(IqRequest* request, const xmpp::XmlElement* response) {
  if (!response) {
    LOG(WARNING) << "The directory " << directory_bot_jid_ << " did not answer the look-up.";
    Finish(kTimedOut, std::string());
    return;
  }
  const std::string& type = response->Attr(xmpp::kQnType);
  if (type == xmpp::kTypeError) {
    std::string condition = ErrorCondition(*response);
    if (condition == "item-not-found") {
      Finish(kNotFound, std::string());
    } else if (condition == "resource-constraint") {
      Finish(kRateLimited, std::string());
    } else if (condition == "recipient-unavailable") {
      Finish(kHostAway, std::string());
    } else {
      LOG(WARNING) << "The directory refused the look-up: " << condition;
      Finish(kFailed, std::string());
    }
    return;
  }
  std::string host_jid;
  if (type != xmpp::kTypeResult || !ParseLookupSupportHostResult(*response, &host_jid)) {
    LOG(WARNING) << "Malformed look-up answer from the directory: " << response->Str();
    Finish(kFailed, std::string());
    return;
  }
  Finish(kFound, host_jid);
}

// Drops request_ first, so host_jid must not refer to anything inside it; OnResponse passes a
// string of its own. The callback is copied to a local and cleared before it runs, because it may
// destroy this object: touch no member after Run.
void DirectoryLookupRequest::Finish(Result result, const std::string& host_jid) {
  request_.reset();
  if (callback_.is_null()) return;
  Callback callback = callback_;
  callback_.Reset();
  callback.Run(result, host_jid);
}

}  // namespace duvazedi
