#include "tools/demo/demo_util.h"

#include <iostream>
#include <mutex>

#include "base/logging.h"

namespace duvazedi {

namespace {

std::mutex g_print_lock;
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

void Print(const std::string& program, const std::string& message) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  if (!program.empty()) std::cout << program << ": ";
  std::cout << message << std::endl;
}

void InstallLogWatch() { logging::SetLogMessageHandler(&WatchLog); }

std::string LastConnectionError() {
  std::lock_guard<std::mutex> hold(g_reason_lock);
  return g_reason.empty() ? "the server closed the connection" : g_reason;
}

const char* ErrorCodeText(protocol::ErrorCode error) {
  switch (error) {
    case protocol::OK:
      return "no error";
    case protocol::PEER_IS_OFFLINE:
      return "the host is offline";
    case protocol::SESSION_REJECTED:
      return "the host declined the session";
    case protocol::INCOMPATIBLE_PROTOCOL:
      return "incompatible protocol";
    case protocol::AUTHENTICATION_FAILED:
      return "Authentication failed";
    case protocol::CHANNEL_CONNECTION_ERROR:
      return "the peer-to-peer channels could not be connected";
    case protocol::SIGNALING_ERROR:
      return "signalling error";
    case protocol::SIGNALING_TIMEOUT:
      return "the host did not answer";
    case protocol::UNKNOWN_ERROR:
      return "unknown error";
  }
  return "unknown error";
}

}  // namespace duvazedi
