// A program started by a test, with its standard output on a pipe the test reads line by
// line and its standard error in a file. The destructor kills a child that is still
// running (SIGKILL) and reaps it, so a failing test leaves no process behind.
//
//   ChildProcess host({"/path/to/program", "--flag"}, ":5", dir + "/host.err");
//   auto code = host.WaitForLine("Access code: ", 30000);
//   host.Signal(SIGTERM);
//   EXPECT_EQ(0, host.Wait(20000));
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace duvazedi {

class ChildProcess {
 public:
  // |argv[0]| is a path, or a program name looked up on PATH. |display| (if not empty)
  // becomes DISPLAY.
  ChildProcess(const std::vector<std::string>& argv, const std::string& display,
               const std::string& stderr_path);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads output until a whole line starts with |prefix|, the output ends or |timeout_ms|
  // passes; answers the rest of that line ("" matches every line), or nullopt. Lines
  // already matched by an earlier call are not looked at again.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeout_ms);

  // Waits for the exit (bounded) and reads the rest of the output; the exit status
  // (128 + signal for a signal), or -1 when it did not end in time.
  int Wait(int timeout_ms);

  void Signal(int signal_number);
  const std::string& output() const { return output_; }

 private:
  // One read from the pipe; false at end of output or at the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int status_ = -1;
  size_t scanned_ = 0;  // output before this offset was matched already
  std::string output_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
