#include "bench/support/cpu_time.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace duvazedi {

double SelfCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces; fields follow the last ')'.
  const size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 > text.size()) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) values.push_back(value);
  // Fields 14 and 15 of the file (utime, stime, in clock ticks) are 12 and 13 after it.
  if (values.size() < 13) return -1;
  return (std::stod(values[11]) + std::stod(values[12])) / sysconf(_SC_CLK_TCK);
}

}  // namespace duvazedi
