// A process's command line, read as "--name=value" and "--name" switches.
//
// The host runs as a module inside another program, so it cannot be handed argv: it reads
// the command line of the process it lives in. Switch names are matched exactly; the value
// of a switch given more than once is the last one. Arguments after "--" are not switches.
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <map>
#include <string>
#include <vector>

namespace base {

class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> argv);

  // The current process's command line (from /proc/self/cmdline), read on every call; an
  // empty command line when it cannot be read.
  static CommandLine ForCurrentProcess();

  bool HasSwitch(const std::string& name) const;
  // The value after "=", or "" for a switch without one or not given.
  std::string GetSwitchValueASCII(const std::string& name) const;
  const std::vector<std::string>& argv() const { return argv_; }

 private:
  std::vector<std::string> argv_;
  std::map<std::string, std::string> switches_;
};

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
