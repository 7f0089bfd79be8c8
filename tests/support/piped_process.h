#ifndef TESTS_SUPPORT_PIPED_PROCESS_H_
#define TESTS_SUPPORT_PIPED_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace duvazedi {

// A child process with pipes on its standard input and output; standard error goes to a
// file. Killed when the object goes.
class PipedProcess {
 public:
  PipedProcess() = default;
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;
  ~PipedProcess();

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stderr_path, std::string* error);
  // The next line of standard output, waiting at most |seconds|; false at the end or time-out.
  bool ReadLine(int seconds, std::string* line);
  bool WriteLine(const std::string& line);
  void CloseInput();
  // Waits at most |seconds| for the exit; its status, or -1 (then it is killed).
  int Wait(int seconds);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_PIPED_PROCESS_H_
