// Where the NAT traversal policy comes from, as NatPolicy sees it: two levels (machine and
// user), each watched for changes and read on demand. The Linux backend reads JSON policy
// files (platform/policy/); tests use a fake.
//
// Used on the policy thread only: StartWatching, StopWatching and Load are called there,
// and change notifications run there.
#ifndef DUVAZEDI_HOST_POLICY_HACK_POLICY_STORE_H_
#define DUVAZEDI_HOST_POLICY_HACK_POLICY_STORE_H_

#include <optional>
#include <string>

#include "base/callback.h"

namespace duvazedi {
namespace policy_hack {

class PolicyStore {
 public:
  enum Level {
    kMachine = 0,
    kUser = 1,
  };

  enum LoadResult {
    kLoaded = 0,
    // A source is being rewritten (unreadable or malformed, and not yet known to be
    // complete): nothing read now may be published. Load again shortly.
    kUnsettled = 1,
  };

  struct Values {
    std::optional<bool> machine;  // empty: not set at that level
    std::optional<bool> user;
  };

  virtual ~PolicyStore() = default;

  // Watches |level| (replacing an earlier watch of it); |on_change| runs whenever it may
  // have changed, until StopWatching. False when no watch could be set up for it.
  virtual bool StartWatching(Level level, const base::Closure& on_change) = 0;
  // Whether |level| is still watched: a watch can be lost after it started (its place
  // went away and could not be followed).
  virtual bool IsWatching(Level level) const = 0;
  virtual void StopWatching() = 0;

  // Reads the boolean policy |name| at both levels.
  virtual LoadResult Load(const std::string& name, Values* values) = 0;
};

}  // namespace policy_hack
}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_POLICY_HACK_POLICY_STORE_H_
