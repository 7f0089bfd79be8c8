// Copies every log line of the process, with a short local-time stamp in front, to the
// script object whose page set "logDebugInfo". The handler that was installed before
// still sees every line.
//
// Any thread. One lock serialises registration, unregistration and forwarding, so a
// receiver cannot be unregistered (and destroyed) while a line is being handed to it;
// handing a line over only posts a task, so the lock is held briefly.
#ifndef DUVAZEDI_HOST_PLUGIN_HOST_LOG_HANDLER_H_
#define DUVAZEDI_HOST_PLUGIN_HOST_LOG_HANDLER_H_

#include <stddef.h>

#include <string>

#include "base/logging.h"

namespace duvazedi {

class HostNPScriptObject;

class HostLogHandler {
 public:
  // Installs the process-wide handler; only the first call does anything.
  static void RegisterLoggingHandler();
  // The most recently registered object receives the lines. Not owned.
  static void RegisterLoggingScriptObject(HostNPScriptObject* script_object);
  // Only if |script_object| is the current receiver.
  static void UnregisterLoggingScriptObject(HostNPScriptObject* script_object);

  // "MMDD/HHMMSS:" for the current local time.
  static std::string GetTimestampString();

  // The installed handler (exposed for tests).
  static bool LogToUI(logging::LogSeverity severity, const char* file, int line,
                      size_t message_start, const std::string& str);

  // Tests: the handler that was current before ours was installed.
  static logging::LogMessageHandlerFunction previous_handler_for_testing();
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_HOST_LOG_HANDLER_H_
