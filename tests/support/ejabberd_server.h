// A private ejabberd (Debian's package) for integration tests, started through
// deploy/ejabberd/ like ProsodyServer starts Prosody. Sign-in is by ejabberd's own OAuth
// tokens (X-OAUTH2); relay services through mod_stun_disco (Options::turn).
//
// An Erlang node takes about two seconds to come up, each account half a second and each
// token a second and a half (ejabberdctl calls): a test on ejabberd costs about five
// seconds more than on Prosody, so suites run on it only what differs between servers.
#ifndef TESTS_SUPPORT_EJABBERD_SERVER_H_
#define TESTS_SUPPORT_EJABBERD_SERVER_H_

#include <string>

#include "tests/support/xmpp_server.h"

namespace duvazedi {

class EjabberdServer : public XmppServer {
 public:
  explicit EjabberdServer(Options options);

  // Fails (never skips) when ejabberd is missing or does not come up, and for options
  // only Prosody has.
  bool Start(std::string* error) override;

  static std::string ScriptDir();
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_EJABBERD_SERVER_H_
