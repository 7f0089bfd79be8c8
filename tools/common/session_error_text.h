// A session's error code in a user's words: one wording for each failure, whichever
// program reports it.
#ifndef TOOLS_COMMON_SESSION_ERROR_TEXT_H_
#define TOOLS_COMMON_SESSION_ERROR_TEXT_H_

#include "duvazedi/protocol/session/session.h"

namespace duvazedi {

const char* SessionErrorText(protocol::ErrorCode error);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_SESSION_ERROR_TEXT_H_
