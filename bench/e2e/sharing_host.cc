/*
 * Runs a sharing host inside the calling process, spread over the threads of one HostContext.
 * Start builds the desktop on the context's main loop and the signalling, host and registration on
 * its network thread, then pumps the caller's loop until the registration callback has handed over
 * an access code. The destructor takes the objects down on the threads that built them, users
 * before what they use, and also copes with a Start that stopped halfway. The calling thread needs
 * a current message loop.
 */
#include "bench/e2e/sharing_host.h"

#include <atomic>
#include <memory>

#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/run_on_and_wait.h"
#include "base/waitable_event.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/jingle_thread.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"

namespace duvazedi {

namespace {

// Runs |task| on |loop| and waits for it.
bool RunOn(base::MessageLoopProxy* loop, const base::Closure& task) {
  return base::RunOnAndWait(loop, task, base::TimeDelta::FromSeconds(30));
}

}  // namespace

SharingHost::SharingHost() = default;

SharingHost::~SharingHost() {
  if (!context_) return;
  base::MessageLoopProxy* network = context_->network_message_loop();
  if (host_) {
    // RunOn returns once Shutdown has been called, not once it has finished, so the event marks
    // the end. It is shared because the callback may still fire after the timed wait has given up.
    auto stopped = std::make_shared<base::WaitableEvent>(true, false);
    RunOn(network, [this, stopped] { host_->Shutdown([stopped] { stopped->Signal(); }); });
    stopped->TimedWait(base::TimeDelta::FromSeconds(15));
  }
  // The host and the registration hold plain pointers to strategy_, so they go first.
  RunOn(network, [this] {
    host_ = nullptr;
    registration_.reset();
    if (strategy_) strategy_->Disconnect();
    strategy_.reset();
  });
  // The host was given a plain pointer to desktop_, so this waits until host_ is released. The
  // context goes last because its threads run these tasks.
  RunOn(context_->main_message_loop()->message_loop_proxy().get(), [this] { desktop_.reset(); });
  context_.reset();
}

bool SharingHost::Start(const SignalingSettings& settings, const std::string& jid,
                        const std::string& token, std::string* error) {
  context_ = std::make_unique<HostContext>(nullptr, base::MessageLoopProxy::current());
  if (!context_->Start()) {
    *error = "cannot start the host's threads";
    return false;
  }
  RunOn(context_->main_message_loop()->message_loop_proxy().get(),
        [this] { desktop_ = DesktopEnvironment::Create(context_.get()); });
  if (!desktop_) {
    *error = "cannot capture or control the display";
    return false;
  }
  if (!key_pair_.Generate()) {
    *error = "cannot generate the host key";
    return false;
  }
  // Written on the network thread, then |done| is set; read here once |done| is seen.
  struct Outcome {
    std::string code;
    std::atomic<bool> done{false};
  };
  // Shared with the callback, which can outlive this call if the wait below times out.
  auto outcome = std::make_shared<Outcome>();
  RunOn(context_->network_message_loop(), [=, this] {
    strategy_ = std::make_unique<XmppSignalStrategy>(context_->jingle_thread(), jid, token,
                                                     "oauth2", settings, nullptr);
    host_ = base::MakeRefCounted<ZevodederiHost>(context_.get(), strategy_.get(), desktop_.get(),
                                                 protocol::NetworkSettings());
    host_->set_session_manager_factory([] {
      return std::unique_ptr<protocol::SessionManager>(
          std::make_unique<protocol::JingleSessionManager>(
              std::make_unique<protocol::LibjingleTransportFactory>(
                  protocol::LoopbackTransportOptions(false))));
    });
    registration_ = std::make_unique<RegisterSupportHostRequest>(
        strategy_.get(), &key_pair_, settings.directory_bot_jid,
        RegisterSupportHostRequest::kDefaultTimeout,
        [=, this](bool success, const std::string& support_id, base::TimeDelta) {
          // The code stays empty on failure, and setting done ends the wait at once instead of
          // after 40 seconds.
          if (!success) {
            outcome->done = true;
            return;
          }
          // Five random digits kept as text, so leading zeros survive: support ID 1234567 with
          // 04821 gives 123456704821.
          std::string secret;
          for (int i = 0; i < 5; ++i)
            secret.push_back(static_cast<char>('0' + base::RandInt(0, 9)));
          // Installed before the code is published, so whoever reads the code finds a host ready
          // to check it.
          host_->SetAuthenticatorFactory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
              key_pair_.GenerateCertificate(), *key_pair_.private_key(), support_id + secret));
          outcome->code = support_id + secret;
          outcome->done = true;
        });
    host_->Start();
    strategy_->Connect();
  });
  // Pumps this loop rather than blocking it, since the context was given it as the caller's loop.
  if (!base::RunLoopUntil([&] { return outcome->done.load(); }, base::TimeDelta::FromSeconds(40)) ||
      outcome->code.empty()) {
    *error = "the host did not get a support ID from the directory";
    return false;
  }
  access_code_ = outcome->code;
  return true;
}

}  // namespace duvazedi
