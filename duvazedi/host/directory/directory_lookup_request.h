// Asks the directory bot which host holds a support ID (the helper's side of an access
// code). The stanzas are described in directory_messages.h.
//
// Network thread only. The signal strategy is not owned and must outlive the request;
// destroying the request cancels a pending look-up. Send may be called once; the callback
// runs exactly once, possibly from inside Send (when the query cannot be sent), and may
// destroy the request.
#ifndef DUVAZEDI_HOST_DIRECTORY_DIRECTORY_LOOKUP_REQUEST_H_
#define DUVAZEDI_HOST_DIRECTORY_DIRECTORY_LOOKUP_REQUEST_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/time.h"
#include "duvazedi/jingle_glue/iq_sender.h"

namespace duvazedi {

class SignalStrategy;

class DirectoryLookupRequest {
 public:
  enum Result {
    kFound = 0,        // the host's full JID is given
    kNotFound = 1,     // no live registration holds the ID
    kRateLimited = 2,  // too many look-ups from this account; try again later
    kFailed = 3,       // another error, a malformed answer, or the query could not be sent
    kTimedOut = 4,     // no answer in time
    kHostAway = 5,     // the ID lives but its host cannot be reached now; try again soon
  };
  // (result, host JID: set only for kFound).
  using Callback = base::Callback<void(Result, const std::string&)>;

  static constexpr base::TimeDelta kDefaultTimeout = base::TimeDelta::FromSeconds(10);

  DirectoryLookupRequest(SignalStrategy* signal_strategy, const std::string& directory_bot_jid);
  DirectoryLookupRequest(const DirectoryLookupRequest&) = delete;
  DirectoryLookupRequest& operator=(const DirectoryLookupRequest&) = delete;
  ~DirectoryLookupRequest();

  void Send(const std::string& support_id, const Callback& callback,
            base::TimeDelta timeout = kDefaultTimeout);

 private:
  void OnResponse(IqRequest* request, const xmpp::XmlElement* response);
  void Finish(Result result, const std::string& host_jid);

  const std::string directory_bot_jid_;
  IqSender iq_sender_;
  std::unique_ptr<IqRequest> request_;
  Callback callback_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_DIRECTORY_DIRECTORY_LOOKUP_REQUEST_H_
