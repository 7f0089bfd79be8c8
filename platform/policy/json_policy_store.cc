#include "platform/policy/json_policy_store.h"

#include <gio/gio.h>
#include <json-glib/json-glib.h>

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"
#include "base/message_loop.h"

namespace duvazedi {
namespace policy_hack {

namespace {

constexpr char kMachineDir[] = "/etc/zevodederi/policies/managed";
constexpr char kUserPolicyPath[] = "zevodederi/policy.json";

base::TimeTicks NowTicks() { return base::MessageLoop::current()->tick_clock()->NowTicks(); }

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isspace(c); });
}

}  // namespace

// One directory monitor and what it calls.
struct JsonPolicyStore::Watch {
  GFileMonitor* monitor = nullptr;
  gulong handler = 0;
  base::Closure on_change;

  ~Watch() {
    if (!monitor) return;
    g_signal_handler_disconnect(monitor, handler);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }

  static void OnChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    // A copy: the closure may stop the watching, which deletes this Watch.
    base::Closure on_change = static_cast<Watch*>(data)->on_change;
    on_change.Run();
  }
};

JsonPolicyStore::Paths JsonPolicyStore::DefaultPaths() {
  Paths paths;
  paths.machine_dir = kMachineDir;
  // g_get_user_config_dir follows $XDG_CONFIG_HOME, falling back to ~/.config.
  paths.user_file = std::string(g_get_user_config_dir()) + "/" + kUserPolicyPath;
  return paths;
}

JsonPolicyStore::JsonPolicyStore(const Paths& paths, base::TimeDelta settle_time)
    : paths_(paths), settle_time_(settle_time) {}

JsonPolicyStore::~JsonPolicyStore() = default;

bool JsonPolicyStore::StartWatching(Level level, const base::Closure& on_change) {
  std::string dir = paths_.machine_dir;
  if (level == kUser) {
    gchar* parent = g_path_get_dirname(paths_.user_file.c_str());
    dir = parent;
    g_free(parent);
  }
  GFile* file = g_file_new_for_path(dir.c_str());
  GError* error = nullptr;
  GFileMonitor* monitor =
      g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(file);
  if (!monitor) {
    LOG(WARNING) << "Cannot watch " << dir << ": " << (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  auto watch = std::make_unique<Watch>();
  watch->monitor = monitor;
  watch->on_change = on_change;
  watch->handler =
      g_signal_connect(monitor, "changed", G_CALLBACK(&Watch::OnChanged), watch.get());
  watches_.push_back(std::move(watch));
  return true;
}

void JsonPolicyStore::StopWatching() { watches_.clear(); }

PolicyStore::LoadResult JsonPolicyStore::Load(const std::string& name, Values* values) {
  bool unsettled = false;
  values->machine.reset();
  values->user.reset();

  std::vector<std::string> machine_files;
  if (GDir* dir = g_dir_open(paths_.machine_dir.c_str(), 0, nullptr)) {
    while (const gchar* entry = g_dir_read_name(dir)) {
      if (g_str_has_suffix(entry, ".json")) machine_files.push_back(paths_.machine_dir + "/" + entry);
    }
    g_dir_close(dir);
  }
  std::sort(machine_files.begin(), machine_files.end());
  // A set file replaces what earlier ones said; an unsettled one holds up the whole load.
  auto take = [&](const std::string& path, std::optional<bool>* level) {
    bool value = false;
    FileState state = ReadFile(path, name, &value);
    if (state == kFileSet) *level = value;
    if (state == kFileUnsettled) unsettled = true;
  };
  for (const std::string& path : machine_files) take(path, &values->machine);
  take(paths_.user_file, &values->user);
  return unsettled ? kUnsettled : kLoaded;
}

JsonPolicyStore::FileState JsonPolicyStore::ReadFile(const std::string& path,
                                                     const std::string& name, bool* value) {
  gchar* data = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    const std::string reason = std::string("unreadable: ") + error->message;
    g_error_free(error);
    if (missing) {
      suspects_.erase(path);
      return kFileNotSet;
    }
    // Perhaps a moment of a replacement; an unreadable file counts once it stays so.
    if (!HasSettled(path, reason)) return kFileUnsettled;
    LOG(WARNING) << "Ignoring policy file " << path << " (" << reason << ")";
    return kFileNotSet;
  }
  std::string contents(data, length);
  g_free(data);

  JsonParser* parser = json_parser_new();
  const bool parsed = !IsBlank(contents) &&
                      json_parser_load_from_data(parser, contents.data(),
                                                 static_cast<gssize>(contents.size()), nullptr);
  FileState state = kFileNotSet;
  if (!parsed) {
    // Truncated and half-written files look like this too: wait until it stays the same.
    if (!HasSettled(path, contents)) {
      state = kFileUnsettled;
    } else {
      LOG(WARNING) << "Ignoring policy file " << path << ": not a JSON document";
    }
  } else {
    suspects_.erase(path);
    JsonNode* root = json_parser_get_root(parser);
    if (root && JSON_NODE_HOLDS_OBJECT(root)) {
      JsonObject* object = json_node_get_object(root);
      JsonNode* member = json_object_get_member(object, name.c_str());
      if (member && JSON_NODE_HOLDS_VALUE(member)) {
        GType type = json_node_get_value_type(member);
        if (type == G_TYPE_BOOLEAN) {
          *value = json_node_get_boolean(member);
          state = kFileSet;
        } else if (type == G_TYPE_INT64) {
          *value = json_node_get_int(member) != 0;
          state = kFileSet;
        }
      }
    }
  }
  g_object_unref(parser);
  return state;
}

bool JsonPolicyStore::HasSettled(const std::string& path, const std::string& contents) {
  const base::TimeTicks now = NowTicks();
  auto it = suspects_.find(path);
  if (it == suspects_.end() || it->second.contents != contents) {
    suspects_[path] = Suspect{contents, now};
    return settle_time_ <= base::TimeDelta();
  }
  return now - it->second.first_seen >= settle_time_;
}

}  // namespace policy_hack
}  // namespace duvazedi
