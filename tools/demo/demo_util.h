// Small helpers shared by the demo programs: one-line output from any thread and names of
// session errors.
#ifndef TOOLS_DEMO_DEMO_UTIL_H_
#define TOOLS_DEMO_DEMO_UTIL_H_

#include <map>
#include <string>

#include "base/time.h"
#include "duvazedi/protocol/session/session.h"
#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

// Writes "program: message" (or just |message| when |program| is empty) and a newline to
// standard output, flushed, one line at a time whatever the thread.
void Print(const std::string& program, const std::string& message);

// "route: CHANNEL TYPE (local ADDRESS:PORT, remote ADDRESS:PORT)" when it differs from what
// |printed| holds for that channel (and then remembers it).
void PrintRoute(const std::string& program, const std::string& channel,
                const protocol::TransportRoute& route, std::map<std::string, std::string>* printed);

// "2.5": seconds with one decimal.
std::string SecondsText(base::TimeDelta delta);

}  // namespace duvazedi

#endif  // TOOLS_DEMO_DEMO_UTIL_H_
