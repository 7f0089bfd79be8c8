// Socket interfaces. Read and Write return a byte count (> 0), OK (0, end of stream for
// Read), or a net error at once; or ERR_IO_PENDING, after which |callback| runs later with
// the result. At most one read and one write are outstanding. The socket keeps |buf| alive
// until the operation completes. Callbacks never run from inside Read or Write, and never
// after the socket is destroyed. All calls happen on the socket's own thread.
#ifndef NET_SOCKET_H_
#define NET_SOCKET_H_

#include <cstdint>
#include <string>

#include "net/completion_callback.h"
#include "net/io_buffer.h"

namespace net {

class Socket {
 public:
  virtual ~Socket() = default;

  virtual int Read(IOBuffer* buf, int buf_len, const CompletionCallback& callback) = 0;
  virtual int Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback) = 0;

  // Buffer sizes; answer false when not supported.
  virtual bool SetReceiveBufferSize(int32_t size) = 0;
  virtual bool SetSendBufferSize(int32_t size) = 0;
};

// An address and port, as text (numeric host) and number.
struct IPEndPoint {
  std::string address;
  uint16_t port = 0;
  std::string ToString() const { return address + ":" + std::to_string(port); }
  bool operator==(const IPEndPoint&) const = default;
};

class StreamSocket : public Socket {
 public:
  // Returns OK, a net error, or ERR_IO_PENDING (then |callback| gets the result).
  virtual int Connect(const CompletionCallback& callback) = 0;
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  virtual bool IsConnectedAndIdle() const { return IsConnected(); }
  // Answer a net error when the address is not known.
  virtual int GetPeerAddress(IPEndPoint* address) const = 0;
  virtual int GetLocalAddress(IPEndPoint* address) const = 0;
};

}  // namespace net

#endif  // NET_SOCKET_H_
