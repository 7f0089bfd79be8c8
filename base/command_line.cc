/*
 * Parses an argument list once, in the constructor, into a map from switch name to value that the
 * lookups then search; the process's own list comes from /proc and goes through the same
 * constructor.
 */
#include "base/command_line.h"

#include <fstream>
#include <iterator>

namespace base {

CommandLine::CommandLine(std::vector<std::string> argv) : argv_(std::move(argv)) {
  // Starts at 1 because argv[0] is the program.
  for (size_t i = 1; i < argv_.size(); ++i) {
    const std::string& arg = argv_[i];
    if (arg == "--") break;
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      switches_[arg.substr(2)] = std::string();
    } else {
      // "--name=a=b" splits at the first equals sign, giving "name" the value "a=b".
      switches_[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
    }
  }
}

CommandLine CommandLine::ForCurrentProcess() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  size_t start = 0;
  // Each argument ends in a NUL, so the bytes a, NUL, b, NUL give "a" and "b" and no empty third
  // entry.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return CommandLine(std::move(argv));
}

bool CommandLine::HasSwitch(const std::string& name) const { return switches_.count(name) > 0; }

std::string CommandLine::GetSwitchValueASCII(const std::string& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

}  // namespace base
