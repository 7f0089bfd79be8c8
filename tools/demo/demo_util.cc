#include "tools/demo/demo_util.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "base/logging.h"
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
