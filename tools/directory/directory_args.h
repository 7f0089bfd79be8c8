// Command line of zevodederi-directory, parsed without side effects so it can be tested.
#ifndef TOOLS_DIRECTORY_DIRECTORY_ARGS_H_
#define TOOLS_DIRECTORY_DIRECTORY_ARGS_H_

#include <string>
#include <vector>

#include "tools/common/program_settings.h"

namespace duvazedi {

struct DirectoryArgs {
  bool help = false;
  bool print_log = false;  // print the stored log and exit (needs only --db)
  std::string server_host;
  int server_port = 0;
  std::string domain;
  std::string probe_domain;  // empty: pings come from |domain|
  std::string secret_file;
  std::string db_file;   // an SQLite path or a postgresql:// URI
  std::string log_file;  // empty: the program's default log
  int lifetime_seconds = 300;
  int lookups_per_minute = 10;
  int max_ids_per_account = 5;
  int log_bytes_per_minute = 32 * 1024;
};

extern const char kDirectoryUsage[];

// The keys of directory.conf.
std::vector<SettingKey> DirectorySettingKeys();

// False with a one-line |error| naming the bad argument.
bool ParseDirectoryArgs(const std::vector<std::string>& argv, DirectoryArgs* args,
                        std::string* error);

// The component secret from |path|: its first line, which must not be empty. The file
// must be a regular file that only its owner can read or write (mode 0600 or stricter).
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_ARGS_H_
