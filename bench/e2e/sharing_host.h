// A host sharing this process's $DISPLAY as the product does, in one object for the
// benchmark: the host core on its own threads with the platform's capturer and input
// injection, signed in to an XMPP server, registered with the directory bot, and
// listening with the access code made from the support ID it was given.
#ifndef BENCH_E2E_SHARING_HOST_H_
#define BENCH_E2E_SHARING_HOST_H_

#include <memory>
#include <string>

#include "base/ref_counted.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/jingle_glue/signaling_settings.h"

namespace duvazedi {

class DesktopEnvironment;
class HostContext;
class RegisterSupportHostRequest;
class XmppSignalStrategy;
class ZevodederiHost;

class SharingHost {
 public:
  SharingHost();
  SharingHost(const SharingHost&) = delete;
  SharingHost& operator=(const SharingHost&) = delete;
  // Shuts the host down in order and waits for it.
  ~SharingHost();

  // Signs in as |jid| with |token| (settings name the server and the directory bot), gets
  // a support ID and waits (running the current loop) until the access code is ready.
  bool Start(const SignalingSettings& settings, const std::string& jid, const std::string& token,
             std::string* error);
  const std::string& access_code() const { return access_code_; }

 private:
  std::unique_ptr<HostContext> context_;
  std::unique_ptr<DesktopEnvironment> desktop_;
  HostKeyPair key_pair_;
  // Network thread.
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<RegisterSupportHostRequest> registration_;
  scoped_refptr<ZevodederiHost> host_;
  std::string access_code_;
};

}  // namespace duvazedi

#endif  // BENCH_E2E_SHARING_HOST_H_
