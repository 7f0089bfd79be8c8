/*
 * Gives net errors their names and translates them to and from errno values. Both translations
 * scan one table from the top and stop at the first match, so row order decides wherever an errno
 * or a net error occurs twice. Whatever the scan does not find becomes a generic failure in the
 * target numbering.
 */
#include "net/net_errors.h"

#include <cerrno>
#include <iterator>

namespace net {

std::string ErrorToString(int error) {
  switch (error) {
// A new enumerator needs a line here too; without one it drops to the numeric text at the end, as
// -9999 does with "net error -9999".
#define ZV_NET_ERROR(name) \
  case name:               \
    return #name;
    ZV_NET_ERROR(OK)
    ZV_NET_ERROR(ERR_IO_PENDING)
    ZV_NET_ERROR(ERR_FAILED)
    ZV_NET_ERROR(ERR_ABORTED)
    ZV_NET_ERROR(ERR_INVALID_ARGUMENT)
    ZV_NET_ERROR(ERR_INSUFFICIENT_RESOURCES)
    ZV_NET_ERROR(ERR_OUT_OF_MEMORY)
    ZV_NET_ERROR(ERR_SOCKET_NOT_CONNECTED)
    ZV_NET_ERROR(ERR_CONNECTION_CLOSED)
    ZV_NET_ERROR(ERR_CONNECTION_RESET)
    ZV_NET_ERROR(ERR_CONNECTION_REFUSED)
    ZV_NET_ERROR(ERR_CONNECTION_ABORTED)
    ZV_NET_ERROR(ERR_CONNECTION_FAILED)
    ZV_NET_ERROR(ERR_NAME_NOT_RESOLVED)
    ZV_NET_ERROR(ERR_SSL_PROTOCOL_ERROR)
    ZV_NET_ERROR(ERR_ADDRESS_UNREACHABLE)
    ZV_NET_ERROR(ERR_TIMED_OUT)
    ZV_NET_ERROR(ERR_PROXY_AUTH_REQUESTED)
    ZV_NET_ERROR(ERR_PROXY_CONNECTION_FAILED)
    ZV_NET_ERROR(ERR_MSG_TOO_BIG)
    ZV_NET_ERROR(ERR_INVALID_MESSAGES)
    ZV_NET_ERROR(ERR_CERT_INVALID)
#undef ZV_NET_ERROR
  }
  return "net error " + std::to_string(error);
}

namespace {

struct ErrnoMapping {
  int os_error;
  Error net_error;
};

// Read by errno for NetErrorFromErrno and by net error for ErrnoFromNetError: the first
// row with a net error gives its errno. The last rows only map back.
constexpr ErrnoMapping kErrnoMappings[] = {
    {0, OK},
    {EAGAIN, ERR_IO_PENDING},
    {EWOULDBLOCK, ERR_IO_PENDING},
    {EINPROGRESS, ERR_IO_PENDING},
    {EACCES, ERR_PROXY_AUTH_REQUESTED},
    {EPERM, ERR_PROXY_CONNECTION_FAILED},
    {ENOMEM, ERR_OUT_OF_MEMORY},
    {ENOBUFS, ERR_INSUFFICIENT_RESOURCES},
    {EMSGSIZE, ERR_MSG_TOO_BIG},
    {ECONNREFUSED, ERR_CONNECTION_REFUSED},
    {ECONNRESET, ERR_CONNECTION_RESET},
    {EPIPE, ERR_CONNECTION_CLOSED},
    {ECONNABORTED, ERR_CONNECTION_ABORTED},
    {ETIMEDOUT, ERR_TIMED_OUT},
    {EHOSTUNREACH, ERR_ADDRESS_UNREACHABLE},
    {ENETUNREACH, ERR_ADDRESS_UNREACHABLE},
    {ENOTCONN, ERR_SOCKET_NOT_CONNECTED},
    {ECANCELED, ERR_ABORTED},
    {EINVAL, ERR_INVALID_ARGUMENT},
    {EPROTO, ERR_SSL_PROTOCOL_ERROR},
    // Back only:
    {EHOSTUNREACH, ERR_NAME_NOT_RESOLVED},
    {EPROTO, ERR_CERT_INVALID},
};
// Must equal the number of rows under the marker: at 3, EPROTO's forward row would be skipped as
// well and EPROTO would become ERR_FAILED.
constexpr int kBackOnlyRows = 2;

}  // namespace

int NetErrorFromErrno(int os_error) {
  for (size_t i = 0; i < std::size(kErrnoMappings) - kBackOnlyRows; ++i) {
    if (kErrnoMappings[i].os_error == os_error) return kErrnoMappings[i].net_error;
  }
  return ERR_FAILED;
}

// ENETUNREACH does not survive a round trip: it becomes ERR_ADDRESS_UNREACHABLE, whose first row
// holds EHOSTUNREACH.
int ErrnoFromNetError(int net_error) {
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.net_error == net_error) return mapping.os_error;
  }
  // ERR_FAILED has no row and ends here; EIO has none either, so the way back gives ERR_FAILED
  // again.
  return EIO;
}

}  // namespace net
