#include "tools/common/sign_in_failure.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "xmpp/xmpp_engine.h"

namespace duvazedi {
namespace {

std::mutex g_reason_lock;
std::string g_reason;

bool WatchLog(logging::LogSeverity, const char*, int, size_t message_start,
              const std::string& line) {
  std::string message = line.substr(message_start);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (message.find("XMPP connection was closed") != std::string::npos ||
      message.find("TLS handshake with") != std::string::npos ||
      message.find("cannot connect") != std::string::npos ||
      message.find("Connection refused") != std::string::npos) {
    std::lock_guard<std::mutex> hold(g_reason_lock);
    // A TLS cause says more than the close that follows it.
    if (g_reason.find("TLS") == std::string::npos) g_reason = message;
  }
  return false;
}

}  // namespace

void WatchSignInFailures() { logging::SetLogMessageHandler(&WatchLog); }

std::string SignInFailureMessage() {
  std::lock_guard<std::mutex> hold(g_reason_lock);
  return g_reason;
}

std::string DescribeSignInFailure() {
  std::string reason = SignInFailureMessage();
  int error = -1, subcode = 0;
  if (sscanf(reason.c_str(), "XMPP connection was closed: error=%d, subcode=%d", &error,
             &subcode) != 2) {
    return reason.empty() ? "the server closed the connection" : reason;
  }
  // The engine's close reasons, in the words a user needs.
  switch (error) {
    case xmpp::XmppEngine::ERROR_SOCKET:
      return subcode > 0 ? std::string("cannot reach the server (") + strerror(subcode) + ")"
                         : "cannot reach the server";
    case xmpp::XmppEngine::ERROR_UNAUTHORIZED:
      return "the server refused the token (expired, or for another account)";
    case xmpp::XmppEngine::ERROR_TLS:
      return "TLS with the server failed (is --ca-file the server's CA?)";
    case xmpp::XmppEngine::ERROR_AUTH:
      return "the server offers no sign-in mechanism this client speaks";
    case xmpp::XmppEngine::ERROR_BIND:
      return "the server refused the resource binding";
    case xmpp::XmppEngine::ERROR_STREAM:
    case xmpp::XmppEngine::ERROR_CONNECTION_CLOSED:
    case xmpp::XmppEngine::ERROR_DOCUMENT_CLOSED:
      return "the server closed the connection";
    default:
      return reason;
  }
}

}  // namespace duvazedi
