#include "tools/common/program_log.h"

#include "base/logging.h"

namespace duvazedi {

std::string ProgramLogPath(const std::string& program, const std::string& requested) {
  return requested.empty() ? logging::StateLogPath(program) : requested;
}

std::string UseProgramLog(const std::string& program, const std::string& requested,
                          std::string* error) {
  const std::string path = ProgramLogPath(program, requested);
  logging::SetLogFilePath(path);
  if (!logging::OpenLogFile(error)) {
    logging::SetLogFilePath("");
    return std::string();
  }
  return path;
}

}  // namespace duvazedi
