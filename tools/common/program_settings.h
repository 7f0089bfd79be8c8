// Settings files of our programs: one per program, NAME.conf, read from
// /etc/zevodederi/ (the machine's) and then from $XDG_CONFIG_HOME/zevodederi/ (the user's,
// ~/.config/zevodederi/), whose values win. Each line is "key = value" (GLib's key-file
// syntax without sections: # starts a comment, \s \t \n \\ are escapes), and a key is one
// of the program's long options without its "--", or one of the deployment values the
// environment variables ZV_... have always set. The command line wins over the
// environment, the environment over the files. ZV_CONFIG_DIRS (folders separated by ':',
// read in order) replaces the two folders; set empty it turns the files off, as the demo
// and the tests do.
#ifndef TOOLS_COMMON_PROGRAM_SETTINGS_H_
#define TOOLS_COMMON_PROGRAM_SETTINGS_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace duvazedi {

struct SettingKey {
  enum class Kind {
    kOption,       // "key = value" stands for "--key value"
    kFlag,         // "key = true" stands for "--key"; "false" for nothing
    kEnvironment,  // sets ZV_KEY (capitals, "_" for "-") when the environment does not
  };
  const char* name;
  Kind kind;
  // For a kEnvironment key whose value the program would otherwise take apart only later
  // (and then only warn about): its check, and what it wants, for the error.
  bool (*valid)(const std::string& value) = nullptr;
  const char* wanted = nullptr;
};

// Checks for deployment values: a port number (1 to 65535); HOST:PORT[,HOST:PORT...].
bool IsPortNumber(const std::string& value);
bool IsServerList(const std::string& value);

struct ProgramSettings {
  std::vector<std::string> files;      // those that exist, in the order read
  std::vector<std::string> arguments;  // to go before the command line's
  std::vector<std::pair<std::string, std::string>> environment;  // variable, value
};

// The folders read, in order.
std::vector<std::string> SettingsFolders();

// The variable of a kEnvironment key: "xmpp-ca-file" is ZV_XMPP_CA_FILE.
std::string SettingVariable(const std::string& key);

// Reads NAME.conf in each of |folders|; a missing file is no error, and a later file's
// value wins over an earlier one's. A value starting "~/" starts in $HOME. False, with
// |error| naming the file, for a file that cannot be read or parsed, a [section], a key
// the program does not have, an empty value, or a flag neither true nor false.
// |arguments| come per file, so that each file can be checked on its own.
bool ReadProgramSettings(const std::string& name, const std::vector<SettingKey>& keys,
                         const std::vector<std::string>& folders,
                         std::vector<ProgramSettings>* per_file, std::string* error);

// What --help says about the files: where they are, every key, and which source wins.
std::string SettingsUsage(const std::string& name, const std::vector<SettingKey>& keys);

// Checks arguments as the program's parser would, stopping before the checks that need
// the whole command line (required options); false with |error| for a bad value.
using SettingsCheck = std::function<bool(const std::vector<std::string>&, std::string*)>;

// A SettingsCheck from a parser bool(argv, Args*, error).
template <typename Args, typename Parse>
SettingsCheck CheckWith(Parse parse) {
  return [parse](const std::vector<std::string>& argv, std::string* error) {
    Args scratch;
    return parse(argv, &scratch, error);
  };
}

// For main(): reads NAME.conf from SettingsFolders(), sets the environment variables the
// files give (those not set already), and puts the files' arguments before |argv|. Each
// file's arguments go through |check| on their own, so that a bad value is reported with
// the file it is in; a deployment value with a check is checked where it came from, the
// file or the environment. A command line asking for --help (or -h) reads no file, so that a
// broken one never hides the help that mends it.
bool ApplyProgramSettings(const std::string& name, const std::vector<SettingKey>& keys,
                          const SettingsCheck& check, std::vector<std::string>* argv,
                          std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_PROGRAM_SETTINGS_H_
