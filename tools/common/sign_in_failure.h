// For command-line tools: why the signalling connection ended, in one line a user can act
// on.
#ifndef TOOLS_COMMON_SIGN_IN_FAILURE_H_
#define TOOLS_COMMON_SIGN_IN_FAILURE_H_

#include <string>

#include "duvazedi/jingle_glue/signal_strategy.h"

namespace duvazedi {

// |reason| (from SignalStrategy::GetCloseReason) in a user's words: "cannot reach the
// server (Connection refused)", "the server refused the token ...".
std::string DescribeSignInFailure(const SignalStrategy::CloseReason& reason);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_SIGN_IN_FAILURE_H_
