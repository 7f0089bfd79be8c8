// Where our own programs (the client, the directory bot, the probe, the plug-in container)
// keep their log: a private file of their own that the user can find.
#ifndef TOOLS_COMMON_PROGRAM_LOG_H_
#define TOOLS_COMMON_PROGRAM_LOG_H_

#include <string>

namespace duvazedi {

// The log file of |program|: |requested| when not empty, else
// $XDG_STATE_HOME/zevodederi/<program>.log ($XDG_STATE_HOME defaults to ~/.local/state).
std::string ProgramLogPath(const std::string& program, const std::string& requested);

// Sends the log to ProgramLogPath (mode 0600, its folder made 0700 if needed). Answers the
// path, or empty with |error| when the file cannot be written (logging then goes nowhere
// but standard error).
std::string UseProgramLog(const std::string& program, const std::string& requested,
                          std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_PROGRAM_LOG_H_
