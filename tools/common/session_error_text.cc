/*
 * Maps each session error code to a fixed phrase for the user; the strings are literals, so
 * callers may keep the pointer and must not free it.
 */
#include "tools/common/session_error_text.h"

namespace duvazedi {

const char* SessionErrorText(protocol::ErrorCode error) {
  // Without a default label, compilers can warn when a new code has no wording. A value outside
  // the enum reaches the last return.
  switch (error) {
    case protocol::OK:
      return "no error";
    case protocol::PEER_IS_OFFLINE:
      return "the host is offline";
    case protocol::SESSION_REJECTED:
      return "the host declined the session";
    case protocol::INCOMPATIBLE_PROTOCOL:
      return "the host speaks no protocol version or codec this client offers";
    case protocol::AUTHENTICATION_FAILED:
      return "the host refused the access code";
    case protocol::CHANNEL_CONNECTION_ERROR:
      return "the peer-to-peer channels could not be connected: no network path between the "
             "two (NAT traversal may be off on one side, or UDP is blocked)";
    case protocol::SIGNALING_ERROR:
      return "the host's server refused a session message";
    case protocol::SIGNALING_TIMEOUT:
      return "the host did not answer";
    case protocol::UNKNOWN_ERROR:
      break;
  }
  return "an unknown error";
}

}  // namespace duvazedi
