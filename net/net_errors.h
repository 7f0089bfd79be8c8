// Network error codes: 0 is success, negative values are errors, and read/write results
// are byte counts when positive.
#ifndef NET_NET_ERRORS_H_
#define NET_NET_ERRORS_H_

#include <string>

namespace net {

enum Error {
  OK = 0,
  ERR_IO_PENDING = -1,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INSUFFICIENT_RESOURCES = -12,
  ERR_OUT_OF_MEMORY = -13,
  ERR_SOCKET_NOT_CONNECTED = -15,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_TIMED_OUT = -118,
  ERR_PROXY_AUTH_REQUESTED = -127,
  ERR_PROXY_CONNECTION_FAILED = -130,
  ERR_MSG_TOO_BIG = -142,
  // The peer kept sending messages that are not valid.
  ERR_INVALID_MESSAGES = -160,
  ERR_CERT_INVALID = -207,
};

// A short, stable description such as "ERR_CONNECTION_CLOSED".
std::string ErrorToString(int error);

// The one errno <-> net error table, for layers that speak only one of them (GIO and
// libnice report errno values; the XMPP socket keeps the number beside its error class).
// 0 and OK map to each other. Numbers it does not know map to ERR_FAILED and EIO.
// Conventions of this tree: a proxy that wants credentials is EACCES, a proxy that refuses
// the tunnel EPERM, a failed TLS handshake EPROTO, and EPIPE (the far end closed its side)
// ERR_CONNECTION_CLOSED.
int NetErrorFromErrno(int os_error);
int ErrnoFromNetError(int net_error);

}  // namespace net

#endif  // NET_NET_ERRORS_H_
