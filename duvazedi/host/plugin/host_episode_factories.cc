// This system's components for the episode. Kept apart from the episode and the script
// object: it reaches the platform's backends, which the module links and their tests do
// not.
#include <cstdlib>
#include <sstream>

#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/host_episode.h"
#include "duvazedi/host/plugin/host_script_object.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/host/ui/it2me_host_user_interface.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"

namespace duvazedi {
namespace {

// ZV_ICE_LOCAL_ADDRESSES (comma-separated) pins the addresses ICE gathers on. Meant for
// deployments on one machine, where loopback is the only network (it is never discovered
// by itself).
std::vector<std::string> IceLocalAddresses() {
  std::vector<std::string> addresses;
  const char* value = std::getenv("ZV_ICE_LOCAL_ADDRESSES");
  if (!value) return addresses;
  std::stringstream in(value);
  std::string address;
  while (std::getline(in, address, ',')) {
    if (!address.empty()) addresses.push_back(address);
  }
  return addresses;
}

bool HasValue(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

HostNPScriptObject::HostNPScriptObject(NPP plugin, NPObject* parent,
                                       PluginMessageLoopProxy::Delegate* delegate)
    : HostNPScriptObject(plugin, parent, delegate, Factories::Default()) {}

// static
HostEpisode::Factories HostEpisode::Factories::Default() {
  Factories factories;
  factories.context = [](scoped_refptr<base::MessageLoopProxy> ui) {
    return std::make_unique<HostContext>(nullptr, std::move(ui));
  };
  factories.nat_policy = [](scoped_refptr<base::MessageLoopProxy> network) {
    return policy_hack::NatPolicy::Create(std::move(network));
  };
  factories.desktop_environment = [](HostContext* context, HostEpisode::Failure* failure) {
    std::unique_ptr<DesktopEnvironment> desktop = DesktopEnvironment::Create(context);
    if (!desktop) {
      // Started outside any desktop session (a service, a remote shell): there is nothing
      // to share. Otherwise the desktop is there but refused (its reason is logged).
      const bool has_session = HasValue("DISPLAY") || HasValue("WAYLAND_DISPLAY");
      *failure = has_session ? HostEpisode::Failure::kDesktop : HostEpisode::Failure::kNoDisplay;
    }
    return desktop;
  };
  factories.signal_strategy = [](HostContext* context, const std::string& uid,
                                 const std::string& token, const std::string& service) {
    return std::unique_ptr<SignalStrategy>(
        new XmppSignalStrategy(context->jingle_thread(), uid, token, service));
  };
  factories.register_request =
      [](SignalStrategy* strategy, HostKeyPair* key_pair,
         const base::Callback<void(bool, const std::string&, base::TimeDelta)>& callback) {
        return std::make_unique<RegisterSupportHostRequest>(strategy, key_pair, callback);
      };
  std::vector<std::string> local_addresses = IceLocalAddresses();
  if (!local_addresses.empty()) {
    factories.prepare_host = [local_addresses](ZevodederiHost* host) {
      host->set_session_manager_factory([local_addresses] {
        protocol::LibjingleTransportFactory::Options options;
        options.controlling = false;
        options.local_addresses = local_addresses;
        return std::unique_ptr<protocol::SessionManager>(new protocol::JingleSessionManager(
            std::make_unique<protocol::LibjingleTransportFactory>(options)));
      });
    };
  }
  factories.init_user_interface = [](It2MeHostUserInterface* ui) { ui->Init(); };
  factories.desktop_kind = [] { return std::string(DesktopEnvironment::Kind()); };
  return factories;
}

}  // namespace duvazedi
