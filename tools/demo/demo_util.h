// Small helpers shared by the demo programs: one-line output from any thread and names of
// session errors.
#ifndef TOOLS_DEMO_DEMO_UTIL_H_
#define TOOLS_DEMO_DEMO_UTIL_H_

#include <string>

#include "duvazedi/protocol/session/session.h"

namespace duvazedi {

// Writes "program: message" (or just |message| when |program| is empty) and a newline to
// standard output, flushed, one line at a time whatever the thread.
void Print(const std::string& program, const std::string& message);

// A session error in a user's words.
const char* ErrorCodeText(protocol::ErrorCode error);

}  // namespace duvazedi

#endif  // TOOLS_DEMO_DEMO_UTIL_H_
