/*
 * Formats log lines and delivers them. A LogMessage temporary writes the prefix in its
 * constructor, collects text through stream() and delivers the line in its destructor: first to
 * the handler, then, if that declines, to the shared LogFile and, from LOG_ERROR up, to stderr.
 * The handler and the levels are atomics and LogFile has its own mutex, so threads may log at
 * once. A LOG_FATAL line ends in abort().
 */
#include "base/logging.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

std::atomic<LogMessageHandlerFunction> g_handler{nullptr};
// Starts at -1000, below each LOG severity, so LOG drops nothing until SetMinLogLevel() raises it.
std::atomic<int> g_min_level{LOG_VERBOSE * 1000};

// Unset or non-numeric text gives 0, which shows VLOG(0) but not VLOG(1).
int InitialVlogLevel() {
  const char* env = std::getenv("ZV_VERBOSE");
  return env ? std::atoi(env) : 0;
}
std::atomic<int> g_vlog_level{InitialVlogLevel()};

std::string DefaultLogFilePath() {
  char exe[4096];
  // readlink() adds no terminator, so the string is built from the returned length; -1 on failure
  // skips to the fallback.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      std::string dir = path.substr(0, slash + 1);
      if (access(dir.c_str(), W_OK) == 0) return dir + "debug.log";
    }
  }
  return "debug.log";
}

// The file sink: opened lazily, one line per write, flushed so a crash loses nothing.
class LogFile {
 public:
  void SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Close();
    path_ = path;
    path_set_ = true;
  }
  std::string path() {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsurePath();
    return path_;
  }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsurePath();
    if (path_.empty()) return;
    if (!file_) {
      file_ = std::fopen(path_.c_str(), "a");
      // The fallback replaces path_, so later lines and GetLogFilePath() use it until SetPath() is
      // called. If it cannot be opened either, this line is lost to the file and the next Write()
      // tries again.
      if (!file_ && path_ != "debug.log") {
        path_ = "debug.log";
        file_ = std::fopen(path_.c_str(), "a");
      }
      if (!file_) return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

 private:
  // Call with mutex_ held. A separate flag is needed because an empty path_ is a valid setting
  // that turns the file off.
  void EnsurePath() {
    if (!path_set_) {
      path_ = DefaultLogFilePath();
      path_set_ = true;
    }
  }
  void Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  std::mutex mutex_;
  std::string path_;
  bool path_set_ = false;
  FILE* file_ = nullptr;
};

LogFile& GetLogFile() {
  static LogFile* file = new LogFile();  // Never destroyed: logging may run during exit.
  return *file;
}

const char* BaseName(const char* file) {
  const char* slash = nullptr;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') slash = p;
  }
  return slash ? slash + 1 : file;
}

}  // namespace

void SetLogMessageHandler(LogMessageHandlerFunction handler) { g_handler.store(handler); }
LogMessageHandlerFunction GetLogMessageHandler() { return g_handler.load(); }

void SetMinLogLevel(LogSeverity level) { g_min_level.store(level); }
LogSeverity GetMinLogLevel() { return g_min_level.load(std::memory_order_relaxed); }

void SetVlogLevel(int level) { g_vlog_level.store(level); }
int GetVlogLevel() { return g_vlog_level.load(std::memory_order_relaxed); }

void SetLogFilePath(const std::string& path) { GetLogFile().SetPath(path); }
std::string GetLogFilePath() { return GetLogFile().path(); }

std::string SeverityName(LogSeverity severity) {
  switch (severity) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_ERROR_REPORT:
      return "ERROR_REPORT";
    case LOG_FATAL:
      return "FATAL";
  }
  if (severity < 0) return "VERBOSE" + std::to_string(-severity);
  return "UNKNOWN";
}

std::string FormatPrefix(LogSeverity severity, const char* file, int line) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[32];
  // tm_mon counts from 0, hence the + 1: 7 March, 09:05:02 gives "0307/090502".
  std::snprintf(stamp, sizeof(stamp), "%02d%02d/%02d%02d%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string prefix = "[";
  prefix += stamp;
  prefix += ':';
  prefix += SeverityName(severity);
  prefix += ':';
  prefix += BaseName(file);
  prefix += '(';
  prefix += std::to_string(line);
  prefix += ")] ";
  return prefix;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file), line_(line) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const char* failed_condition)
    : severity_(LOG_FATAL), file_(file), line_(line) {
  Init(file, line);
  stream_ << "Check failed: " << failed_condition << ". ";
}

void LogMessage::Init(const char* file, int line) {
  stream_ << FormatPrefix(severity_, file, line);
  // Taken straight after the prefix, so it is the prefix length. "Check failed: " is added later
  // and counts as message text.
  message_start_ = static_cast<size_t>(stream_.tellp());
}

// Runs at the end of the full logging statement, when every << has been applied.
LogMessage::~LogMessage() {
  stream_ << '\n';
  std::string str = stream_.str();
  LogMessageHandlerFunction handler = g_handler.load();
  bool consumed = handler && handler(severity_, file_, line_, message_start_, str);
  if (!consumed) {
    GetLogFile().Write(str);
    if (severity_ >= LOG_ERROR) {
      std::fwrite(str.data(), 1, str.size(), stderr);
      std::fflush(stderr);
    }
  }
  if (severity_ == LOG_FATAL) {
    // An unconsumed fatal line already went to stderr above, so only a consumed one is written
    // here; either way it appears once.
    if (consumed) {
      std::fwrite(str.data(), 1, str.size(), stderr);
      std::fflush(stderr);
    }
    std::abort();
  }
}

}  // namespace logging
