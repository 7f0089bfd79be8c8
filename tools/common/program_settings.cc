#include "tools/common/program_settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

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
      variables += line + "$" + SettingVariable(key.name) + "\n";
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
    text += "Keys that stand for the options of the same name:\n";
    // Wrapped at 88 columns, indented.
    std::string line = " ";
    gchar** words = g_strsplit(options.c_str(), " ", -1);
    for (gchar** word = words; *word; ++word) {
      if (line.size() + 1 + strlen(*word) > 88) {
        text += line + "\n";
        line = " ";
      }
      line += std::string(" ") + *word;
    }
    g_strfreev(words);
    text += line + "\n";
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
  // What the environment already says wins over every file.
  for (const auto& [variable, value] : environment) setenv(variable.c_str(), value.c_str(), 0);
  argv->insert(argv->begin(), arguments.begin(), arguments.end());
  return true;
}

}  // namespace duvazedi
