// For tests: records every log line made while it lives. One capture at a time per
// process; lines from any thread are recorded.
//
//   logging::ScopedLogCapture log;
//   ...
//   EXPECT_TRUE(log.Contains("Dropping the packet."));
#ifndef BASE_TESTING_SCOPED_LOG_CAPTURE_H_
#define BASE_TESTING_SCOPED_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

namespace logging {

class ScopedLogCapture {
 public:
  // With |pass_through| the lines also go on to the log file and stderr as usual.
  explicit ScopedLogCapture(bool pass_through = false) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    pass_through_flag() = pass_through;
    previous_ = GetLogMessageHandler();
    SetLogMessageHandler(&Record);
  }
  ~ScopedLogCapture() { SetLogMessageHandler(previous_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  struct Line {
    LogSeverity severity;
    std::string text;     // the whole line, prefix and newline included
    std::string message;  // the text after the prefix, without the newline
  };
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  // The messages of the lines of |severity| or above, in order.
  std::vector<std::string> Messages(LogSeverity min_severity = LOG_VERBOSE * 1000) const {
    std::vector<std::string> out;
    for (const Line& line : Lines()) {
      if (line.severity >= min_severity) out.push_back(line.message);
    }
    return out;
  }
  // Every line, one after the other.
  std::string Text() const {
    std::string all;
    for (const Line& line : Lines()) all += line.text;
    return all;
  }
  std::string All() const { return Text(); }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  // The number of lines that contain |text|.
  int Count(const std::string& text) const {
    int n = 0;
    for (const Line& line : Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

 private:
  static bool Record(LogSeverity severity, const char*, int, size_t message_start,
                     const std::string& str) {
    std::string message = str.substr(message_start);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(Line{severity, str, message});
    return !pass_through_flag();
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Line>& lines() {
    static std::vector<Line> l;
    return l;
  }
  static bool& pass_through_flag() {
    static bool flag = false;
    return flag;
  }

  LogMessageHandlerFunction previous_;
};

}  // namespace logging

#endif  // BASE_TESTING_SCOPED_LOG_CAPTURE_H_
