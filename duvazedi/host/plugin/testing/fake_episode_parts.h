// Doubles for every part an episode builds, and a record of what it built: a fake
// signalling connection per sign-in (the account is recorded), desktop environments that
// say when they go, a fake session manager, fake windows and a fake policy store. For the
// episode's tests and the script object's.
#ifndef DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_EPISODE_PARTS_H_
#define DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_EPISODE_PARTS_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_loop_proxy.h"
#include "duvazedi/host/plugin/host_episode.h"
#include "duvazedi/host/policy_hack/testing/fake_policy_store.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"

namespace duvazedi {

class FakeEpisodeParts {
 public:
  static constexpr char kBotJid[] = "directory.example.com";
  static constexpr char kHostJid[] = "host@example.com/zevodederi";
  static constexpr char kSupportId[] = "1234567";

  FakeEpisodeParts() = default;
  FakeEpisodeParts(const FakeEpisodeParts&) = delete;
  FakeEpisodeParts& operator=(const FakeEpisodeParts&) = delete;

  // Everything but the context, which the caller makes.
  HostEpisode::Factories Factories();

  // Sign-ins so far, as "uid service token".
  std::vector<std::string> logins();
  // Desktop environments made so far, alive now, and the one the last host runs on
  // (numbered from 1 in the order they were made; 0 for none).
  int desktops_made();
  int live_desktops();
  int host_desktop();

  // Waits until the current connection has sent the registration, then answers it as the
  // directory bot does.
  bool AnswerRegistration(base::MessageLoopProxy* network, const std::string& lifetime = "300");
  // The registration answer for the current connection's request (network thread).
  std::string RegistrationAnswer(const std::string& lifetime = "300");

  // Set before a connect: the next desktop environments fail.
  bool desktop_fails = false;
  // Main thread: runs before each desktop environment is made.
  std::function<void()> desktop_hook;
  // Network thread (the policy's), but for the start.
  policy_hack::FakePolicyStore::State policy;
  // Network thread: the current connection (null once it is gone) and host.
  FakeSignalStrategy* strategy = nullptr;
  ZevodederiHost* host = nullptr;
  // Plug-in thread: what the fake windows did.
  std::vector<std::string> windows;

 private:
  class TrackedInjector;
  class TrackedSignalStrategy;

  std::mutex mutex_;
  std::vector<std::string> logins_;
  int desktops_made_ = 0;
  std::map<int, DesktopEnvironment*> live_desktops_;
  int host_desktop_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_TESTING_FAKE_EPISODE_PARTS_H_
