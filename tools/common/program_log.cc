/*
 * Works out where a program's log belongs, makes the folder, tries the file and only then points
 * the logging there; on failure the log path is cleared instead.
 */
#include "tools/common/program_log.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace duvazedi {

std::string ProgramLogPath(const std::string& program, const std::string& requested) {
  if (!requested.empty()) return requested;
  const char* state_home = getenv("XDG_STATE_HOME");
  std::string base;
  // A value that is unset, empty or relative falls back to the home folder.
  if (state_home && state_home[0] == '/') {
    base = state_home;
  } else {
    base = std::string(g_get_home_dir()) + "/.local/state";
  }
  return base + "/zevodederi/" + program + ".log";
}

std::string UseProgramLog(const std::string& program, const std::string& requested,
                          std::string* error) {
  const std::string path = ProgramLogPath(program, requested);
  gchar* folder = g_path_get_dirname(path.c_str());
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  // Saved at once, since later calls may overwrite errno before the message is built.
  const int mkdir_errno = errno;
  g_free(folder);
  // Opened just to learn whether it can be written; append mode keeps the lines of earlier runs.
  FILE* file = made ? fopen(path.c_str(), "a") : nullptr;
  if (!file) {
    *error = "cannot write the log file " + path + ": " + strerror(made ? errno : mkdir_errno);
    logging::SetLogFilePath("");
    return std::string();
  }
  fclose(file);
  logging::SetLogFilePath(path);
  return path;
}

}  // namespace duvazedi
