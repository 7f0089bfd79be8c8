#include "tools/common/sign_in_failure.h"

#include <cstring>

#include "xmpp/xmpp_engine.h"

namespace duvazedi {

std::string DescribeSignInFailure(const SignalStrategy::CloseReason& reason) {
  using Kind = SignalStrategy::CloseKind;
  switch (reason.kind) {
    case Kind::kUnreachable:
      return reason.subcode > 0
                 ? std::string("cannot reach the server (") + strerror(reason.subcode) + ")"
                 : "cannot reach the server";
    case Kind::kRefusedToken:
      return "the server refused the token (expired, or for another account)";
    case Kind::kTls:
      return "TLS with the server failed (is --ca-file the server's CA?)";
    case Kind::kNone:
    case Kind::kDisconnected:
      return "the connection was closed";
    case Kind::kEngine:
      break;
  }
  switch (reason.error) {
    case xmpp::XmppEngine::ERROR_AUTH:
      return "the server offers no sign-in mechanism this client speaks";
    case xmpp::XmppEngine::ERROR_BIND:
      return "the server refused the resource binding";
    case xmpp::XmppEngine::ERROR_NETWORK_TIMEOUT:
      return "the server did not finish the sign-in in time";
    case xmpp::XmppEngine::ERROR_MISSING_USERNAME:
      return "the account has no user name (USER@DOMAIN)";
    case xmpp::XmppEngine::ERROR_XML:
    case xmpp::XmppEngine::ERROR_VERSION:
      return "the server does not speak XMPP as expected";
    case xmpp::XmppEngine::ERROR_SOCKET:
      return reason.subcode > 0 ? std::string("the connection to the server was lost (") +
                                      strerror(reason.subcode) + ")"
                                : "the connection to the server was lost";
    default:
      return "the server closed the connection";
  }
}

}  // namespace duvazedi
