#include "tools/common/program_settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "net/host_port.h"

namespace duvazedi {
namespace {

// A file has no sections; it is read as the body of this one.
constexpr char kGroup[] = "zevodederi";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

std::string Home() {
  const char* home = getenv("HOME");
  return home && *home ? home : g_get_home_dir();
}

// What each deployment value means, for --help and so the man pages. The same value means
// the same to every program that takes it.
const char* DeploymentMeaning(const std::string& key) {
  static const std::map<std::string, const char*> kMeanings = {
      {"xmpp-host", "the XMPP server: its host name or address"},
      {"xmpp-port", "its client port (default 5222)"},
      {"xmpp-servers",
       "more servers of the same deployment, HOST:PORT,..., tried in turn when one fails"},
      {"xmpp-ca-file",
       "PEM bundle the server's certificate must chain to (default: the "
       "system's store)"},
      {"directory-bot-jid",
       "the directory bot, a component of the same server (as directory.DOMAIN)"},
      {"logging-bot-jid", "where connection logs go (default: the directory bot)"},
      {"ice-local-addresses",
       "addresses to gather ICE candidates on, comma-separated (default: the machine's "
       "own; loopback only when named)"},
      {"auth-namespace",
       "the namespace of the access-code messages, the same for hosts and "
       "clients of one deployment (default: the system's own)"},
  };
  auto it = kMeanings.find(key);
  return it == kMeanings.end() ? "" : it->second;
}

// |words| after |first| on lines of at most 88 columns; lines after the first start with
// |indent| spaces.
std::string Wrap(std::string first, const std::string& words, size_t indent) {
  std::string text;
  gchar** split = g_strsplit(words.c_str(), " ", -1);
  bool line_has_word = false;
  for (gchar** word = split; *word; ++word) {
    if (line_has_word && first.size() + 1 + strlen(*word) > 88) {
      text += first + "\n";
      first = std::string(indent, ' ');
      line_has_word = false;
    }
    first += (line_has_word || first.back() != ' ' ? " " : "") + std::string(*word);
    line_has_word = true;
  }
  g_strfreev(split);
  return text + first + "\n";
}

const SettingKey* FindKey(const std::vector<SettingKey>& keys, const std::string& name) {
  for (const SettingKey& key : keys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

// Reads one file into |out|; true with nothing read when it does not exist.
bool ReadFile(const std::string& path, const std::vector<SettingKey>& keys, ProgramSettings* out,
              bool* found, std::string* error) {
  *found = false;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* gerror = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &gerror)) {
    const bool missing = g_error_matches(gerror, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (!missing) *error = path + ": " + gerror->message;
    g_error_free(gerror);
    return missing;
  }
  *found = true;
  const std::string text = std::string("[") + kGroup + "]\n" + std::string(contents, length);
  g_free(contents);
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &gerror)) {
    *error = path + ": " + gerror->message;
    g_error_free(gerror);
    return false;
  }
  gchar** groups = g_key_file_get_groups(file.get(), nullptr);
  std::string section;
  for (gchar** group = groups; *group; ++group) {
    if (section.empty() && std::string(*group) != kGroup) section = *group;
  }
  g_strfreev(groups);
  if (!section.empty()) {
    *error = path + ": sections such as [" + section + "] are not used; write key = value lines";
    return false;
  }
  gchar** names = g_key_file_get_keys(file.get(), kGroup, nullptr, nullptr);
  bool ok = true;
  for (gchar** name = names; name && *name && ok; ++name) {
    const SettingKey* key = FindKey(keys, *name);
    gchar* raw = g_key_file_get_string(file.get(), kGroup, *name, nullptr);
    std::string value = raw ? raw : "";
    g_free(raw);
    if (!key) {
      *error = path + ": unknown key '" + *name + "' (see --help)";
      ok = false;
    } else if (value.empty()) {
      *error = path + ": " + *name + " has no value";
      ok = false;
    } else if (key->kind == SettingKey::Kind::kFlag) {
      if (value != "true" && value != "false") {
        *error = path + ": " + *name + " is true or false, not '" + value + "'";
        ok = false;
      } else if (value == "true") {
        out->arguments.push_back(std::string("--") + *name);
      }
    } else {
      if (value.rfind("~/", 0) == 0) value = Home() + value.substr(1);
      if (key->kind == SettingKey::Kind::kOption) {
        out->arguments.push_back(std::string("--") + *name);
        out->arguments.push_back(value);
      } else if (key->valid && !key->valid(value)) {
        *error = path + ": " + *name + " wants " + key->wanted + ", not '" + value + "'";
        ok = false;
      } else {
        out->environment.emplace_back(SettingVariable(*name), value);
      }
    }
  }
  g_strfreev(names);
  return ok;
}

}  // namespace

std::vector<std::string> SettingsFolders() {
  if (const char* dirs = getenv("ZV_CONFIG_DIRS")) {
    std::vector<std::string> folders;
    gchar** parts = g_strsplit(dirs, ":", -1);
    for (gchar** part = parts; *part; ++part) {
      if (**part) folders.push_back(*part);
    }
    g_strfreev(parts);
    return folders;
  }
  const char* config_home = getenv("XDG_CONFIG_HOME");
  const std::string user = config_home && config_home[0] == '/' ? config_home : Home() + "/.config";
  return {"/etc/zevodederi", user + "/zevodederi"};
}

bool IsPortNumber(const std::string& value) {
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int port = std::stoi(value);
  return port >= 1 && port <= 65535;
}

bool IsServerList(const std::string& value) {
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find(',', start), value.size());
    std::string host;
    int port = 0;
    if (!net::ParseHostPort(value.substr(start, end - start), &host, &port)) return false;
    start = end + 1;
  }
  return !value.empty();
}

std::string SettingVariable(const std::string& key) {
  std::string variable = "ZV_";
  for (char c : key) variable += c == '-' ? '_' : g_ascii_toupper(c);
  return variable;
}

bool ReadProgramSettings(const std::string& name, const std::vector<SettingKey>& keys,
                         const std::vector<std::string>& folders,
                         std::vector<ProgramSettings>* per_file, std::string* error) {
  per_file->clear();
  for (const std::string& folder : folders) {
    ProgramSettings settings;
    const std::string path = folder + "/" + name + ".conf";
    bool found = false;
    if (!ReadFile(path, keys, &settings, &found, error)) return false;
    if (!found) continue;
    settings.files.push_back(path);
    per_file->push_back(std::move(settings));
  }
  return true;
}

std::string SettingsUsage(const std::string& name, const std::vector<SettingKey>& keys) {
  std::string options, variables;
  for (const SettingKey& key : keys) {
    if (key.kind == SettingKey::Kind::kEnvironment) {
      std::string line = std::string("  ") + key.name;
      line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
      const std::string meaning = DeploymentMeaning(key.name);
      variables +=
          Wrap(line,
               (meaning.empty() ? "" : meaning + " ") + "($" + SettingVariable(key.name) + ")", 24);
    } else {
      options += (options.empty() ? "" : ", ") + std::string(key.name);
      if (key.kind == SettingKey::Kind::kFlag) options += " (true or false)";
    }
  }
  std::string text =
      "Settings: \"key = value\" lines (# starts a comment; a value may start\n"
      "with ~/) in /etc/zevodederi/" +
      name +
      ".conf and then\n"
      "~/.config/zevodederi/" +
      name +
      ".conf ($XDG_CONFIG_HOME), whose values win.\n"
      "The command line wins over the environment, the environment over both files.\n";
  if (!options.empty()) {
    text += "Keys that stand for the options of the same name:\n" + Wrap("  ", options, 2);
  }
  if (!variables.empty()) {
    text += "Keys for the deployment, with the variable that overrides each:\n" + variables;
  }
  return text;
}

bool ApplyProgramSettings(const std::string& name, const std::vector<SettingKey>& keys,
                          const SettingsCheck& check, std::vector<std::string>* argv,
                          std::string* error) {
  for (const std::string& arg : *argv) {
    if (arg == "--help" || arg == "-h") return true;
  }
  std::vector<ProgramSettings> per_file;
  if (!ReadProgramSettings(name, keys, SettingsFolders(), &per_file, error)) return false;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // a later file's value wins
  for (const ProgramSettings& file : per_file) {
    std::vector<std::string> checked = file.arguments;
    checked.push_back("--help");
    std::string why;
    if (!check(checked, &why)) {
      *error = file.files.front() + ": " + why;
      return false;
    }
    arguments.insert(arguments.end(), file.arguments.begin(), file.arguments.end());
    for (const auto& [variable, value] : file.environment) environment[variable] = value;
  }
  // What the environment already says wins over every file; a bad value there is as much
  // an error as one in a file.
  for (const SettingKey& key : keys) {
    if (key.kind != SettingKey::Kind::kEnvironment || !key.valid) continue;
    const std::string variable = SettingVariable(key.name);
    const char* value = getenv(variable.c_str());
    if (value && *value && !key.valid(value)) {
      *error = "$" + variable + " wants " + key.wanted + ", not '" + value + "'";
      return false;
    }
  }
  for (const auto& [variable, value] : environment) setenv(variable.c_str(), value.c_str(), 0);
  argv->insert(argv->begin(), arguments.begin(), arguments.end());
  return true;
}

}  // namespace duvazedi
