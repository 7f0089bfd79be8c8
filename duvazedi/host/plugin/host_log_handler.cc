#include "duvazedi/host/plugin/host_log_handler.h"

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "duvazedi/host/plugin/host_script_object.h"

namespace duvazedi {
namespace {

// The lock is a function-local static, made on first use, so the handler works whatever
// order the module's globals were built in.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool g_handler_installed = false;
logging::LogMessageHandlerFunction g_previous_handler = nullptr;
HostNPScriptObject* g_logging_script_object = nullptr;
// Read without the lock by every log line, as a cheap test before taking it.
std::atomic<bool> g_has_logging_script_object{false};

}  // namespace

// static
void HostLogHandler::RegisterLoggingHandler() {
  std::lock_guard<std::mutex> lock(Lock());
  if (g_handler_installed) return;
  // Logged before ours is installed: the handler must not be entered from inside itself.
  LOG(INFO) << "Registering global log handler";
  g_previous_handler = logging::GetLogMessageHandler();
  logging::SetLogMessageHandler(&LogToUI);
  g_handler_installed = true;
}

// static
void HostLogHandler::RegisterLoggingScriptObject(HostNPScriptObject* script_object) {
  // Logged outside the lock: the line goes through LogToUI, which takes it.
  VLOG(1) << "Registering log handler scriptable object";
  std::lock_guard<std::mutex> lock(Lock());
  g_logging_script_object = script_object;
  g_has_logging_script_object = true;
}

// static
void HostLogHandler::UnregisterLoggingScriptObject(HostNPScriptObject* script_object) {
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (script_object != g_logging_script_object) return;
    g_has_logging_script_object = false;
    g_logging_script_object = nullptr;
  }
  VLOG(1) << "Unregistering log handler scriptable object";
}

// static
std::string HostLogHandler::GetTimestampString() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  snprintf(text, sizeof(text), "%02d%02d/%02d%02d%02d:", local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// static
bool HostLogHandler::LogToUI(logging::LogSeverity severity, const char* file, int line,
                             size_t message_start, const std::string& str) {
  if (g_has_logging_script_object) {
    std::lock_guard<std::mutex> lock(Lock());
    if (g_logging_script_object) {
      std::string message = GetTimestampString();
      if (message_start < str.size()) message.append(str, message_start, std::string::npos);
      g_logging_script_object->PostLogDebugInfo(message);
    }
  }
  if (g_previous_handler) return g_previous_handler(severity, file, line, message_start, str);
  return false;
}

// static
logging::LogMessageHandlerFunction HostLogHandler::previous_handler_for_testing() {
  std::lock_guard<std::mutex> lock(Lock());
  return g_previous_handler;
}

}  // namespace duvazedi
