#include "duvazedi/host/plugin/testing/fake_episode_parts.h"

#include <memory>

#include "base/testing/run_loop_until.h"
#include "base/testing/run_on_and_wait.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/testing/host_test_util.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/ui/testing/fake_local_input_monitor.h"
#include "duvazedi/host/ui/testing/fake_windows.h"
#include "duvazedi/host/zevodederi_host.h"
#include "xmpp/constants.h"

namespace duvazedi {

// Tells the parts when its desktop environment goes.
class FakeEpisodeParts::TrackedInjector : public RecordingInjector {
 public:
  TrackedInjector(FakeEpisodeParts* parts, int id) : parts_(parts), id_(id) {}
  ~TrackedInjector() override {
    std::lock_guard<std::mutex> lock(parts_->mutex_);
    parts_->live_desktops_.erase(id_);
  }

 private:
  FakeEpisodeParts* const parts_;
  const int id_;
};

// Forgets itself in the parts when it goes, so a test never reaches an ended episode's
// connection.
class FakeEpisodeParts::TrackedSignalStrategy : public FakeSignalStrategy {
 public:
  explicit TrackedSignalStrategy(FakeEpisodeParts* parts)
      : FakeSignalStrategy(kHostJid), parts_(parts) {}
  ~TrackedSignalStrategy() override {
    if (parts_->strategy == this) parts_->strategy = nullptr;
  }

 private:
  FakeEpisodeParts* const parts_;
};

HostEpisode::Factories FakeEpisodeParts::Factories() {
  HostEpisode::Factories factories;
  factories.nat_policy = [this](scoped_refptr<base::MessageLoopProxy> network) {
    return policy_hack::NatPolicy::CreateWithStore(
        network, std::make_unique<policy_hack::FakePolicyStore>(&policy));
  };
  factories.desktop_environment =
      [this](HostContext* context,
             HostEpisode::Failure* failure) -> std::unique_ptr<DesktopEnvironment> {
    if (desktop_hook) desktop_hook();
    if (desktop_fails) {
      *failure = HostEpisode::Failure::kNoDisplay;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = ++desktops_made_;
    auto desktop = std::make_unique<DesktopEnvironment>(
        context, std::make_unique<FakeCapturer>(), std::make_unique<TrackedInjector>(this, id));
    live_desktops_[id] = desktop.get();
    return desktop;
  };
  factories.signal_strategy = [this](HostContext*, const std::string& uid, const std::string& token,
                                     const std::string& service) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logins_.push_back(uid + " " + service + " " + token);
    }
    auto fake = std::make_unique<TrackedSignalStrategy>(this);
    fake->SetStateForTest(SignalStrategy::DISCONNECTED);
    strategy = fake.get();
    return std::unique_ptr<SignalStrategy>(std::move(fake));
  };
  factories.register_request =
      [](SignalStrategy* strategy, HostKeyPair* key_pair,
         const base::Callback<void(bool, const std::string&, base::TimeDelta)>& callback) {
        return std::make_unique<RegisterSupportHostRequest>(
            strategy, key_pair, kBotJid, base::TimeDelta::FromSeconds(30), callback);
      };
  factories.prepare_host = [this](ZevodederiHost* new_host) {
    host = new_host;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [id, desktop] : live_desktops_) {
        if (desktop->host() == new_host) host_desktop_ = id;
      }
    }
    new_host->set_session_manager_factory(
        [] { return std::unique_ptr<protocol::SessionManager>(new FakeSessionManager()); });
  };
  factories.init_user_interface = [this](It2MeHostUserInterface* ui) {
    ui->Init(std::make_unique<FakeDisconnectWindow>(&windows),
             std::make_unique<FakeContinueWindow>(&windows),
             std::make_unique<FakeLocalInputMonitor>(&windows));
  };
  return factories;
}

std::vector<std::string> FakeEpisodeParts::logins() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

int FakeEpisodeParts::desktops_made() {
  std::lock_guard<std::mutex> lock(mutex_);
  return desktops_made_;
}

int FakeEpisodeParts::live_desktops() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(live_desktops_.size());
}

int FakeEpisodeParts::host_desktop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_desktop_;
}

std::string FakeEpisodeParts::RegistrationAnswer(const std::string& lifetime) {
  const std::string id = strategy->sent()[0]->Attr(xmpp::kQnId);
  return "<iq type='result' id='" + id + "' from='" + kBotJid +
         "'><register-support-host-result xmlns='zadezi:remoting'><support-id>" + kSupportId +
         "</support-id><support-id-lifetime>" + lifetime +
         "</support-id-lifetime></register-support-host-result></iq>";
}

bool FakeEpisodeParts::AnswerRegistration(base::MessageLoopProxy* network,
                                          const std::string& lifetime) {
  if (!base::RunLoopUntil([&] {
        bool sent = false;
        base::RunOnAndWait(network, [&] { sent = strategy && !strategy->sent().empty(); });
        return sent;
      })) {
    return false;
  }
  return base::RunOnAndWait(network, [&] { strategy->Deliver(RegistrationAnswer(lifetime)); });
}

}  // namespace duvazedi
