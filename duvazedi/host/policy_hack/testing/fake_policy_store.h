// A PolicyStore for tests: the test sets each level's value, which watches fail, and
// whether a source reads as half written; Changed() plays a change notification.
#ifndef DUVAZEDI_HOST_POLICY_HACK_TESTING_FAKE_POLICY_STORE_H_
#define DUVAZEDI_HOST_POLICY_HACK_TESTING_FAKE_POLICY_STORE_H_

#include <map>
#include <optional>
#include <string>

#include "duvazedi/host/policy_hack/policy_store.h"

namespace duvazedi {
namespace policy_hack {

class FakePolicyStore : public PolicyStore {
 public:
  // What the test controls; shared with the test after the store is handed over.
  struct State {
    Values values;  // of the NAT traversal policy
    // Of every other policy, by name; a name not here is not set.
    std::map<std::string, Values> others;
    bool unsettled = false;
    bool machine_watch_fails = false;
    bool user_watch_fails = false;
    int loads = 0;
    bool watching = false;
    bool machine_watch_lost = false;  // IsWatching(kMachine) answers false
    int machine_watch_starts = 0;
    base::Closure on_change;  // the last one registered
  };

  static constexpr char kNatPolicyName[] = "RemoteAccessHostFirewallTraversal";

  explicit FakePolicyStore(State* state) : state_(state) {}

  // Plays a change notification, as a watched file or key would.
  static void Changed(State* state) {
    if (state->watching && !state->on_change.is_null()) state->on_change.Run();
  }

  bool StartWatching(Level level, const base::Closure& on_change) override {
    if (level == kMachine) ++state_->machine_watch_starts;
    if (level == kMachine ? state_->machine_watch_fails : state_->user_watch_fails) return false;
    if (level == kMachine) state_->machine_watch_lost = false;
    state_->watching = true;
    state_->on_change = on_change;
    return true;
  }
  bool IsWatching(Level level) const override {
    return state_->watching && !(level == kMachine && state_->machine_watch_lost);
  }
  void StopWatching() override {
    state_->watching = false;
    state_->on_change.Reset();
  }
  // Counts the NAT traversal policy's loads: one a reload.
  LoadResult Load(const std::string& name, Values* values) override {
    if (name == kNatPolicyName) {
      ++state_->loads;
      *values = state_->values;
    } else {
      auto it = state_->others.find(name);
      *values = it == state_->others.end() ? Values() : it->second;
    }
    return state_->unsettled ? kUnsettled : kLoaded;
  }

 private:
  State* const state_;
};

}  // namespace policy_hack
}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_POLICY_HACK_TESTING_FAKE_POLICY_STORE_H_
