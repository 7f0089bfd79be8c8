#include "tools/demo/demo_util.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "base/logging.h"
#include "net/host_port.h"
#include "xmpp/xmpp_engine.h"

namespace duvazedi {

namespace {

std::mutex g_print_lock;

}  // namespace

void Print(const std::string& program, const std::string& message) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  if (!program.empty()) std::cout << program << ": ";
  std::cout << message << std::endl;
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
      return "the peer-to-peer channels could not be connected: no network path between the "
             "two (NAT traversal may be off on one side, or UDP is blocked)";
    case protocol::SIGNALING_ERROR:
      return "signalling error";
    case protocol::SIGNALING_TIMEOUT:
      return "the host did not answer";
    case protocol::UNKNOWN_ERROR:
      return "unknown error";
  }
  return "unknown error";
}

void PrintRoute(const std::string& program, const std::string& channel,
                const protocol::TransportRoute& route, std::map<std::string, std::string>* printed) {
  const std::string text = protocol::TransportRoute::GetTypeString(route.type) + " (local " +
                           net::FormatHostPort(route.local_address.address,
                                               route.local_address.port) +
                           ", remote " +
                           net::FormatHostPort(route.remote_address.address,
                                               route.remote_address.port) +
                           ")";
  std::string& last = (*printed)[channel];
  if (last == text) return;
  last = text;
  Print(program, "route: " + channel + " " + text);
}

std::string SecondsText(base::TimeDelta delta) {
  char text[32];
  snprintf(text, sizeof(text), "%.1f", delta.InSecondsF());
  return text;
}

}  // namespace duvazedi
