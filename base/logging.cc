/*
 * Turns each LogMessage into one line and delivers it when the message is destroyed. The
 * constructor streams the prefix, the caller adds the text, and the destructor ends the line and
 * offers it to the handler; unless consumed, it is appended to the log file, and errors are copied
 * to standard error. The switches read while logging are atomics, while the file's path,
 * descriptor and size sit behind the mutex of one process-wide LogFile. Setting a path only closes
 * the old file; the next line or OpenLogFile opens the new one. A fatal message ends in abort
 * whatever the handler answered.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

std::atomic<LogMessageHandlerFunction> g_handler{nullptr};
// Starts at -1 * 1000 = -1000, below every named severity, so LOG drops nothing until a caller
// raises it.
std::atomic<int> g_min_level{LOG_VERBOSE * 1000};
std::atomic<bool> g_errors_to_stderr{true};

// atoi gives 0 for text that does not begin with a number, the same level as when the variable is
// unset.
int InitialVlogLevel() {
  const char* env = std::getenv("ZV_VERBOSE");
  return env ? std::atoi(env) : 0;
}
std::atomic<int> g_vlog_level{InitialVlogLevel()};

// A relative $HOME is passed over, since the result would depend on the working directory; the
// password entry of the effective user comes next, then "/".
std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with |found| null when the user has no entry, so both are tested. pw_dir
  // points into |buffer|; returning it as a std::string copies it in time.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

// The executable's name: the program the default log file is named after.
std::string ProgramName() {
  char exe[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "zevodederi";
  std::string path(exe, static_cast<size_t>(n));
  // A rebuilt executable reads "name (deleted)"; the name is still the program's.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  return path.substr(path.rfind('/') + 1);
}

// Makes the missing folders on the way to |folder|, each readable by its owner only.
bool MakeFolders(const std::string& folder, int* error) {
  // The search starts at 1 so that the leading slash gives no empty part. For "/a/b" the first
  // round makes "/a" (slash = 2) and the second, with slash = npos, "/a/b" itself.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    // A folder that already exists counts as done and keeps its mode, even if another process made
    // it a moment ago.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = errno;
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// The file sink: opened at the first line (or OpenLogFile), one write(2) per line on an
// O_APPEND descriptor, so that processes sharing the file never split each other's lines.
class LogFile {
 public:
  // Clearing failed_ gives the new path a fresh try. Setting path_set_ lets an empty path mean "no
  // file" instead of being replaced by the default.
  void SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Close();
    path_ = path;
    path_set_ = true;
    failed_ = false;
  }
  std::string path() {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsurePath();
    return path_;
  }
  void SetMaxBytes(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_bytes_ = bytes;
  }
  bool Open(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsurePath();
    return path_.empty() || OpenLocked(error);
  }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsurePath();
    if (path_.empty() || failed_) return;
    std::string ignored;
    if (fd_ < 0 && !OpenLocked(&ignored)) {
      failed_ = true;  // said once by OpenLogFile, or nowhere to say it; not retried per line
      return;
    }
    // Rotating before the write keeps the file within the bound: at 960 of 1000 bytes a line of 40
    // still fits, one of 50 goes to a new file. A line longer than the bound is written whole into
    // an empty file.
    if (regular_ && size_ > 0 && size_ + line.size() > max_bytes_) Rotate();
    if (fd_ < 0) return;
    size_t done = 0;
    // A partial write goes on from |done| and an interrupted one is repeated; any other failure
    // drops the rest of the line.
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    size_ += done;
  }

 private:
  // The default path is worked out at first use and then kept, so later changes to the environment
  // do not move the log. Needs mutex_ held.
  void EnsurePath() {
    if (!path_set_) {
      path_ = DefaultLogFilePath();
      path_set_ = true;
    }
  }
  // Needs mutex_ held and a path that is not empty. fd_ is set only after every check has passed,
  // so a failure leaves it at -1.
  bool OpenLocked(std::string* error) {
    if (fd_ >= 0) return true;
    auto fail = [&](int code, const char* why) {
      *error = "cannot write the log file " + path_ + ": " + (why ? why : std::strerror(code));
      return false;
    };
    const size_t slash = path_.rfind('/');
    int mkdir_error = 0;
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolders(path_.substr(0, slash), &mkdir_error)) {
      return fail(mkdir_error, nullptr);
    }
    // Not through a symbolic link: in a shared folder one could point us at another file.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno, nullptr);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      // Saved first, because close may change errno.
      const int code = errno;
      ::close(fd);
      return fail(code, nullptr);
    }
    regular_ = S_ISREG(info.st_mode);
    // A device such as /dev/null is taken as it is; a file must be ours, and private.
    if (regular_ && info.st_uid != geteuid()) {
      ::close(fd);
      return fail(0, "it belongs to another user");
    }
    // The mode given to open applies only to a file it creates. An older one at 0644 is narrowed
    // here, since 0644 & 077 = 044 is not zero.
    if (regular_ && (info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
      const int code = errno;
      ::close(fd);
      return fail(code, nullptr);
    }
    fd_ = fd;
    size_ = static_cast<size_t>(info.st_size);
    return true;
  }
  // Closing comes first: OpenLocked returns at once while fd_ is set, and the old descriptor would
  // follow the renamed file. If the rename fails, the same file is opened again and appended to.
  void Rotate() {
    Close();
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    std::string ignored;
    if (!OpenLocked(&ignored)) failed_ = true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mutex_;
  std::string path_;
  bool path_set_ = false;
  // Set when a line or a rotation could not open the file; lines are then dropped until SetPath
  // clears it.
  bool failed_ = false;
  int fd_ = -1;
  bool regular_ = false;
  size_t size_ = 0;
  size_t max_bytes_ = kDefaultLogFileMaxBytes;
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

void SetLogErrorsToStandardError(bool enabled) { g_errors_to_stderr.store(enabled); }

void SetMinLogLevel(LogSeverity level) { g_min_level.store(level); }
// Relaxed is enough: the level guards no other data, and this is read at each LOG statement.
LogSeverity GetMinLogLevel() { return g_min_level.load(std::memory_order_relaxed); }

void SetVlogLevel(int level) { g_vlog_level.store(level); }
int GetVlogLevel() { return g_vlog_level.load(std::memory_order_relaxed); }

void SetLogFilePath(const std::string& path) { GetLogFile().SetPath(path); }
std::string GetLogFilePath() { return GetLogFile().path(); }
bool OpenLogFile(std::string* error) { return GetLogFile().Open(error); }
void SetLogFileMaxBytes(size_t bytes) { GetLogFile().SetMaxBytes(bytes); }

// LogFile calls this with its mutex held, so nothing here or in the functions it calls may log:
// the line would lock that mutex again on the same thread.
std::string DefaultLogFilePath() {
  const char* asked = std::getenv("ZV_LOG_FILE");
  if (asked && asked[0] == '/') return asked;
  return StateLogPath(ProgramName());
}

std::string StateLogPath(const std::string& program) {
  const char* state_home = std::getenv("XDG_STATE_HOME");
  const std::string base =
      state_home && state_home[0] == '/' ? state_home : HomeDir() + "/.local/state";
  return base + "/zevodederi/" + program + ".log";
}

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
  // tm_mon counts from 0, hence the + 1: 3 February, 14:05:09 gives "0203/140509".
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
  // The length of the prefix. CHECK streams its "Check failed: " after this, so that text counts
  // as part of the message.
  message_start_ = static_cast<size_t>(stream_.tellp());
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  std::string str = stream_.str();
  LogMessageHandlerFunction handler = g_handler.load();
  bool consumed = handler && handler(severity_, file_, line_, message_start_, str);
  if (!consumed) {
    GetLogFile().Write(str);
    if (severity_ >= LOG_ERROR && (g_errors_to_stderr.load() || severity_ == LOG_FATAL)) {
      std::fwrite(str.data(), 1, str.size(), stderr);
      std::fflush(stderr);
    }
  }
  if (severity_ == LOG_FATAL) {
    // An unconsumed fatal line has already reached standard error above. Writing only the consumed
    // one here shows the reason for the abort in both cases, and once.
    if (consumed) {
      std::fwrite(str.data(), 1, str.size(), stderr);
      std::fflush(stderr);
    }
    std::abort();
  }
}

}  // namespace logging
