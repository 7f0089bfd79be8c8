// For command-line tools: remembers, from the log, why the signalling connection ended,
// so that a failed sign-in can be reported in one line.
#ifndef TOOLS_COMMON_SIGN_IN_FAILURE_H_
#define TOOLS_COMMON_SIGN_IN_FAILURE_H_

#include <string>

namespace duvazedi {

// Installs the process-wide log hook that watches for the reason (lines still reach the
// log file). Call once, early; the watching is thread-safe.
void WatchSignInFailures();

// The log message that said why the connection ended, or empty. A TLS cause wins over
// the close that follows it.
std::string SignInFailureMessage();

// The same reason in a user's words ("cannot reach the server (Connection refused)",
// "the server refused the token ...").
std::string DescribeSignInFailure();

}  // namespace duvazedi

#endif  // TOOLS_COMMON_SIGN_IN_FAILURE_H_
