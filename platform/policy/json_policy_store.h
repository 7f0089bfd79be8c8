// The policy store of this system: JSON files. Machine policy is every "*.json" file in a
// directory (default /etc/zevodederi/policies/managed), read in name order, the last file
// that names a policy deciding it; user policy is one file (default
// $XDG_CONFIG_HOME/zevodederi/policy.json). Each file holds one JSON object; a policy
// counts when its value is a JSON boolean or integer (0 = false, anything else = true);
// any other value, a missing file or a missing name leaves it not set at that level.
//
// Both places are watched through inotify on their directories, read on the policy
// thread's GLib main context (no thread of its own), so files that are rewritten in place
// or renamed into place are seen; a directory that does not exist yet is watched through
// its nearest existing ancestor, so its creation is seen too. A file that cannot be read or parsed
// may be half written: Load answers kUnsettled until the same bytes have been seen for
// |settle_time|, and only then counts the file as not set.
//
// Policy thread only; that thread runs a GLib main context (the network thread's), which
// must be its thread-default context when StartWatching is called.
#ifndef PLATFORM_POLICY_JSON_POLICY_STORE_H_
#define PLATFORM_POLICY_JSON_POLICY_STORE_H_

#include <glib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "duvazedi/host/policy_hack/policy_store.h"

namespace duvazedi {
namespace policy_hack {

class JsonPolicyStore : public PolicyStore {
 public:
  struct Paths {
    std::string machine_dir;
    std::string user_file;
  };
  // The system's places: /etc/zevodederi/policies/managed and
  // $XDG_CONFIG_HOME/zevodederi/policy.json (~/.config when XDG_CONFIG_HOME is unset).
  static Paths DefaultPaths();

  static constexpr base::TimeDelta kDefaultSettleTime = base::TimeDelta::FromMilliseconds(200);

  explicit JsonPolicyStore(const Paths& paths, base::TimeDelta settle_time = kDefaultSettleTime);
  JsonPolicyStore(const JsonPolicyStore&) = delete;
  JsonPolicyStore& operator=(const JsonPolicyStore&) = delete;
  ~JsonPolicyStore() override;

  // PolicyStore:
  bool StartWatching(Level level, const base::Closure& on_change) override;
  bool IsWatching(Level level) const override;
  void StopWatching() override;
  LoadResult Load(const std::string& name, Values* values) override;

 private:
  struct Watch;
  std::string DirectoryOf(Level level) const;
  enum FileState { kFileSet, kFileNotSet, kFileUnsettled };

  // The policy in |path|: set (|value|), not set, or unsettled.
  FileState ReadFile(const std::string& path, const std::string& name, bool* value);
  // Whether unreadable or malformed |contents| at |path| has stayed the same long enough.
  bool HasSettled(const std::string& path, const std::string& contents);
  // Watches |watch|'s directory, or its nearest existing ancestor; false if none can be.
  bool Arm(Watch* watch);
  void Disarm(Watch* watch);
  static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);

  const Paths paths_;
  const base::TimeDelta settle_time_;
  int inotify_fd_ = -1;
  GSource* source_ = nullptr;
  std::vector<std::unique_ptr<Watch>> watches_;
  struct Suspect {
    std::string contents;
    base::TimeTicks first_seen;
  };
  std::map<std::string, Suspect> suspects_;  // bad files by path, until they read well
};

}  // namespace policy_hack
}  // namespace duvazedi

#endif  // PLATFORM_POLICY_JSON_POLICY_STORE_H_
