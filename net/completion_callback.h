#ifndef NET_COMPLETION_CALLBACK_H_
#define NET_COMPLETION_CALLBACK_H_

#include "base/callback.h"

namespace net {

// Runs with a byte count (> 0), OK, or a net error once a pending operation ends.
using CompletionCallback = base::Callback<void(int)>;

}  // namespace net

#endif  // NET_COMPLETION_CALLBACK_H_
