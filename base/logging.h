// Logging and assertions.
//
//   LOG(INFO) << "text";   severities INFO, WARNING, ERROR, ERROR_REPORT, FATAL
//   VLOG(2) << "text";     shown when the verbose level (ZV_VERBOSE, or SetVlogLevel) is >= 2
//   CHECK(cond);           always on; logs "Check failed: cond. " and aborts
//   DCHECK(cond);          debug builds (or ZV_DCHECK_ALWAYS_ON) only; never changes behaviour
//
// Every line gets the prefix "[MMDD/HHMMSS:SEVERITY:file(line)] ". Lines go first to the
// process-wide message handler, which may consume them; otherwise they are appended to the
// log file, and lines of severity ERROR and above are also written to standard error.
//
// The log file is the user's own: mode 0600 in a folder made 0700, by default
// $XDG_STATE_HOME/zevodederi/<program>.log (program: the executable's name), or what the
// environment variable ZV_LOG_FILE names (how a program that loads the host module, which
// keeps its own copy of this, tells it where). Past a size bound it is renamed to
// "<file>.1", replacing the one before, and begun again. Never beside the executable:
// there it would be shared by every user and run of that build.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <sstream>
#include <string>

namespace logging {

using LogSeverity = int;
constexpr LogSeverity LOG_VERBOSE = -1;  // VLOG(n) uses -n.
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_ERROR_REPORT = 3;
constexpr LogSeverity LOG_FATAL = 4;

// Sees every line first (the whole line, prefix included; |message_start| is where the
// message text begins). Returning true consumes the line. Called on the logging thread,
// so it must be thread-safe; it must not log itself.
using LogMessageHandlerFunction = bool (*)(LogSeverity severity, const char* file, int line,
                                           size_t message_start, const std::string& str);
void SetLogMessageHandler(LogMessageHandlerFunction handler);
LogMessageHandlerFunction GetLogMessageHandler();

// Whether lines of severity ERROR and above also go to standard error (initially true). A
// program that says its own failures in words there turns it off; FATAL lines always go.
void SetLogErrorsToStandardError(bool enabled);

// Lines below this severity are dropped (verbose lines have negative severities).
void SetMinLogLevel(LogSeverity level);
LogSeverity GetMinLogLevel();

// The highest VLOG level shown. Initially taken from the environment variable ZV_VERBOSE.
void SetVlogLevel(int level);
int GetVlogLevel();
inline bool VlogIsOn(int level) { return level <= GetVlogLevel(); }

// Where the lines go; empty turns file output off. Defaults as described above.
void SetLogFilePath(const std::string& path);
std::string GetLogFilePath();

// The file used when none is set: $ZV_LOG_FILE if absolute, else StateLogPath of the
// executable's name.
std::string DefaultLogFilePath();

// $XDG_STATE_HOME/zevodederi/<program>.log; $XDG_STATE_HOME defaults to ~/.local/state and
// is ignored unless absolute.
std::string StateLogPath(const std::string& program);

// Opens the log file now rather than at the first line, so that a program can say at once
// when it cannot be written. False with |error| naming the file and why.
bool OpenLogFile(std::string* error);

// The size past which the file is begun again (default kDefaultLogFileMaxBytes).
constexpr size_t kDefaultLogFileMaxBytes = 8 * 1024 * 1024;
void SetLogFileMaxBytes(size_t bytes);

// "INFO", "WARNING", ..., or "VERBOSE<n>" for severity -n.
std::string SeverityName(LogSeverity severity);

// Builds the "[MMDD/HHMMSS:SEVERITY:file(line)] " prefix for the current local time.
std::string FormatPrefix(LogSeverity severity, const char* file, int line);

class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // For CHECK: severity FATAL, message starts with "Check failed: <condition>. ".
  LogMessage(const char* file, int line, const char* failed_condition);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  LogSeverity severity_;
  const char* file_;
  int line_;
  size_t message_start_ = 0;
  std::ostringstream stream_;
};

// Swallows a stream expression so that disabled log statements compile to nothing.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace logging

#define ZV_LOG_SEVERITY_INFO ::logging::LOG_INFO
#define ZV_LOG_SEVERITY_WARNING ::logging::LOG_WARNING
#define ZV_LOG_SEVERITY_ERROR ::logging::LOG_ERROR
#define ZV_LOG_SEVERITY_ERROR_REPORT ::logging::LOG_ERROR_REPORT
#define ZV_LOG_SEVERITY_FATAL ::logging::LOG_FATAL

#define LOG_IS_ON(severity) (ZV_LOG_SEVERITY_##severity >= ::logging::GetMinLogLevel())

#define LOG(severity)                    \
  !(LOG_IS_ON(severity))                 \
      ? (void)0                          \
      : ::logging::LogMessageVoidify() & \
            ::logging::LogMessage(__FILE__, __LINE__, ZV_LOG_SEVERITY_##severity).stream()

#define LOG_IF(severity, condition)      \
  !((condition) && LOG_IS_ON(severity))  \
      ? (void)0                          \
      : ::logging::LogMessageVoidify() & \
            ::logging::LogMessage(__FILE__, __LINE__, ZV_LOG_SEVERITY_##severity).stream()

#define VLOG_IS_ON(level) ::logging::VlogIsOn(level)

#define VLOG(level)                                       \
  !(VLOG_IS_ON(level)) ? (void)0                          \
                       : ::logging::LogMessageVoidify() & \
                             ::logging::LogMessage(__FILE__, __LINE__, -(level)).stream()

#define CHECK(condition)                         \
  (condition) ? (void)0                          \
              : ::logging::LogMessageVoidify() & \
                    ::logging::LogMessage(__FILE__, __LINE__, #condition).stream()

#define PCHECK(condition) CHECK(condition)

#if !defined(NDEBUG) || defined(ZV_DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 1
#else
#define DCHECK_IS_ON() 0
#endif

#if DCHECK_IS_ON()
#define DCHECK(condition) CHECK(condition)
#else
// Evaluates nothing, but keeps the condition compiled so it cannot rot.
#define DCHECK(condition) \
  while (false) CHECK(condition)
#endif

#define NOTREACHED() DCHECK(false)

#define DLOG(severity) LOG_IF(severity, DCHECK_IS_ON())
#define DVLOG(level)                     \
  !(DCHECK_IS_ON() && VLOG_IS_ON(level)) \
      ? (void)0                          \
      : ::logging::LogMessageVoidify() & \
            ::logging::LogMessage(__FILE__, __LINE__, -(level)).stream()

#endif  // BASE_LOGGING_H_
