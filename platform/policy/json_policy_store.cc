#include "platform/policy/json_policy_store.h"

#include <glib-unix.h>
#include <json-glib/json-glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/logging.h"
#include "base/message_loop.h"

namespace duvazedi {
namespace policy_hack {

namespace {

constexpr char kMachineDir[] = "/etc/zevodederi/policies/managed";
constexpr char kUserPolicyPath[] = "zevodederi/policy.json";

// Files written, replaced, renamed in or out, removed; the directory itself going away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

base::TimeTicks NowTicks() { return base::MessageLoop::current()->tick_clock()->NowTicks(); }

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isspace(c); });
}

}  // namespace

// One watched place: the directory that holds a level's files, or, while that directory
// does not exist, the nearest ancestor that does (so that its creation is seen).
struct JsonPolicyStore::Watch {
  Level level = kMachine;
  std::string target_dir;
  std::string watched_dir;
  int wd = -1;
  base::Closure on_change;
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

JsonPolicyStore::~JsonPolicyStore() { StopWatching(); }

bool JsonPolicyStore::StartWatching(Level level, const base::Closure& on_change) {
  if (inotify_fd_ < 0) {
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
      LOG(WARNING) << "Cannot watch policy files: " << g_strerror(errno);
      return false;
    }
    // On the policy thread's own context: the events are read where the policy is.
    source_ = g_unix_fd_source_new(inotify_fd_, G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(&JsonPolicyStore::OnReadable), this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
  }
  auto watch = std::make_unique<Watch>();
  watch->level = level;
  watch->target_dir = DirectoryOf(level);
  watch->on_change = on_change;
  // An earlier watch of the level goes first.
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if ((*it)->level == level) {
      Disarm(it->get());
      watches_.erase(it);
      break;
    }
  }
  if (!Arm(watch.get())) return false;
  watches_.push_back(std::move(watch));
  return true;
}

bool JsonPolicyStore::IsWatching(Level level) const {
  for (const auto& watch : watches_) {
    if (watch->level == level) return watch->wd >= 0;
  }
  return false;
}

std::string JsonPolicyStore::DirectoryOf(Level level) const {
  if (level == kMachine) return paths_.machine_dir;
  gchar* parent = g_path_get_dirname(paths_.user_file.c_str());
  std::string dir = parent;
  g_free(parent);
  return dir;
}

void JsonPolicyStore::StopWatching() {
  for (const auto& watch : watches_) Disarm(watch.get());
  watches_.clear();
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  if (inotify_fd_ >= 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
  }
}

bool JsonPolicyStore::Arm(Watch* watch) {
  // The directory itself, or the nearest ancestor that exists.
  std::string dir = watch->target_dir;
  while (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
    gchar* parent = g_path_get_dirname(dir.c_str());
    std::string next = parent;
    g_free(parent);
    if (next == dir) return false;
    dir = next;
  }
  if (dir == watch->watched_dir && watch->wd >= 0) return true;
  int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kWatchMask);
  if (wd < 0) {
    LOG(WARNING) << "Cannot watch " << dir << ": " << g_strerror(errno);
    return false;
  }
  Disarm(watch);
  watch->wd = wd;
  watch->watched_dir = dir;
  return true;
}

void JsonPolicyStore::Disarm(Watch* watch) {
  if (watch->wd < 0) return;
  // The kernel gives one descriptor per directory: keep it while another watch uses it.
  bool shared = false;
  for (const auto& other : watches_) shared |= other.get() != watch && other->wd == watch->wd;
  if (!shared) inotify_rm_watch(inotify_fd_, watch->wd);
  watch->wd = -1;
  watch->watched_dir.clear();
}

gboolean JsonPolicyStore::OnReadable(gint fd, GIOCondition, gpointer data) {
  auto* store = static_cast<JsonPolicyStore*>(data);
  std::vector<int> changed;
  std::vector<int> gone;  // descriptors the kernel dropped with their directory
  bool overflow = false;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t length = read(fd, buffer, sizeof(buffer));
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      if (event->mask & IN_IGNORED) gone.push_back(event->wd);
      changed.push_back(event->wd);
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  // Watches follow their directories as they come and go, then their owners hear of it.
  std::vector<base::Closure> calls;
  for (const auto& watch : store->watches_) {
    if (!overflow && std::find(changed.begin(), changed.end(), watch->wd) == changed.end()) {
      continue;
    }
    // A directory that was removed or moved away gave its descriptor back: watch afresh.
    if (std::find(gone.begin(), gone.end(), watch->wd) != gone.end()) {
      watch->wd = -1;
      watch->watched_dir.clear();
    }
    store->Arm(watch.get());
    calls.push_back(watch->on_change);
  }
  // The calls may stop the watching, which destroys this source and the watches.
  for (const base::Closure& call : calls) call.Run();
  return G_SOURCE_CONTINUE;
}

PolicyStore::LoadResult JsonPolicyStore::Load(const std::string& name, Values* values) {
  bool unsettled = false;
  values->machine.reset();
  values->user.reset();

  std::vector<std::string> machine_files;
  if (GDir* dir = g_dir_open(paths_.machine_dir.c_str(), 0, nullptr)) {
    while (const gchar* entry = g_dir_read_name(dir)) {
      if (g_str_has_suffix(entry, ".json"))
        machine_files.push_back(paths_.machine_dir + "/" + entry);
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
