#include "net/net_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace net {
namespace {

struct Case {
  int os_error;
  int net_error;
};

// The conventions the sockets of this tree rely on, and the ones the three former tables
// disagreed about.
TEST(NetErrorFromErrnoTest, MapsTheConventions) {
  for (Case c : {Case{0, OK}, Case{EAGAIN, ERR_IO_PENDING}, Case{EINPROGRESS, ERR_IO_PENDING},
                 Case{EACCES, ERR_PROXY_AUTH_REQUESTED}, Case{EPERM, ERR_PROXY_CONNECTION_FAILED},
                 Case{ENOMEM, ERR_OUT_OF_MEMORY}, Case{ENOBUFS, ERR_INSUFFICIENT_RESOURCES},
                 Case{EMSGSIZE, ERR_MSG_TOO_BIG}, Case{ECONNRESET, ERR_CONNECTION_RESET},
                 Case{EPIPE, ERR_CONNECTION_CLOSED}, Case{EPROTO, ERR_SSL_PROTOCOL_ERROR},
                 Case{ENETUNREACH, ERR_ADDRESS_UNREACHABLE}, Case{EIO, ERR_FAILED},
                 Case{EDOM, ERR_FAILED}}) {
    EXPECT_EQ(ErrorToString(c.net_error), ErrorToString(NetErrorFromErrno(c.os_error)))
        << "errno " << c.os_error;
  }
}

// Going to errno and back keeps the net error (or lands on one it is an alias of), so a
// layer that stores the errno reports what the socket reported.
TEST(ErrnoFromNetErrorTest, RoundTripsEveryMappedErrno) {
  for (int os_error = 0; os_error < 200; ++os_error) {
    int net_error = NetErrorFromErrno(os_error);
    if (net_error == ERR_FAILED) continue;
    EXPECT_EQ(ErrorToString(net_error),
              ErrorToString(NetErrorFromErrno(ErrnoFromNetError(net_error))))
        << "errno " << os_error;
  }
  EXPECT_EQ(EHOSTUNREACH, ErrnoFromNetError(ERR_NAME_NOT_RESOLVED));
  EXPECT_EQ(EPROTO, ErrnoFromNetError(ERR_CERT_INVALID));
  EXPECT_EQ(EIO, ErrnoFromNetError(ERR_FAILED));
  EXPECT_EQ(EIO, ErrnoFromNetError(-9999));
}

}  // namespace
}  // namespace net
