// How a helper's visit ended: the client's exit status, one for each way.
#ifndef TOOLS_CLIENT_CLIENT_RESULT_H_
#define TOOLS_CLIENT_CLIENT_RESULT_H_

namespace duvazedi {

enum class ClientResult {
  kOk = 0,                    // the helper (or --seconds) ended the visit
  kBadArguments = 1,          // bad command line, or an unreadable token, code or script
  kSignInFailed = 2,          // the XMPP server did not let the helper in
  kWrongAccessCode = 3,       // the host refused the code's secret
  kNoSuchHost = 4,            // no host shares under the code's support ID
  kDirectoryUnavailable = 5,  // the directory did not answer the look-up
  kSessionFailed = 6,         // the session or its channels could not be set up
  kEndedByHost = 7,           // the host ended the session: its user stopped sharing
  kHostGone = 8,              // the host went away (stopped answering)
  kOutputFailed = 9,          // no picture came, or the snapshot or stats could not be written
  kInterrupted = 130,         // SIGINT or SIGTERM
};

inline int ExitStatus(ClientResult result) { return static_cast<int>(result); }

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_CLIENT_RESULT_H_
