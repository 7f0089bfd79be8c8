// The byte stream under the XMPP client: a TCP connection that can switch to TLS
// (STARTTLS) in place. The client engine owns the stream and is its only user.
//
// Everything runs on one thread (the network thread). The stream reports events to its
// delegate, which may call back into the stream (Read, Write, Close, StartTls) from
// inside an event, but must not destroy it there. Errors are recorded, not thrown: the
// first recorded error wins until Close clears it, and the engine reads error() and
// GetError() after OnStreamClosed.
#ifndef XMPP_ASYNC_STREAM_H_
#define XMPP_ASYNC_STREAM_H_

#include <cstddef>
#include <string>

namespace xmpp {

struct SocketAddress {
  std::string host;
  int port = 0;
};

class AsyncStream {
 public:
  enum State {
    STATE_CLOSED = 0,
    STATE_CLOSING = 1,
    STATE_CONNECTING = 2,
    STATE_OPEN = 3,
    STATE_TLS_CONNECTING = 4,
    STATE_TLS_OPEN = 5,
  };
  enum Error {
    ERROR_NONE = 0,
    ERROR_WINSOCK = 1,     // a socket error (the established name); GetError() gives its errno
    ERROR_DNS = 2,         // name resolution failed
    ERROR_WRONGSTATE = 3,  // a call that the current state does not allow
    ERROR_SSL = 4,         // TLS could not be started or failed
  };

  // Implemented by the engine.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // TCP is up (STATE_OPEN).
    virtual void OnStreamConnected() = 0;
    // The TLS handshake finished (STATE_TLS_OPEN); the peer's certificate was accepted.
    virtual void OnStreamTlsConnected() = 0;
    // Bytes are waiting; the delegate calls Read until it yields 0 bytes.
    virtual void OnStreamRead() = 0;
    // The stream is closed (STATE_CLOSED), by the peer, by an error or by Close.
    virtual void OnStreamClosed() = 0;
    // A proxy refused the connection for want of authentication (before closed).
    virtual void OnStreamAuthenticationError() {}
  };

  virtual ~AsyncStream() = default;

  // Not owned; set by the engine before Connect.
  virtual void SetDelegate(Delegate* delegate) = 0;

  virtual State state() = 0;
  virtual Error error() = 0;
  // The errno value that goes with ERROR_WINSOCK (0 when none).
  virtual int GetError() = 0;

  // Starts connecting; false (with an error recorded) when that cannot start.
  virtual bool Connect(const SocketAddress& address) = 0;
  // Copies up to |length| received bytes into |data| and sets |*read|; true with 0 bytes
  // when nothing is waiting (or still connecting).
  virtual bool Read(char* data, size_t length, size_t* read) = 0;
  // Sends |data| or queues what the socket cannot take yet (it is then sent once the
  // socket is writable or TLS is up). False on an error or while not (TLS) open.
  virtual bool Write(const char* data, size_t length) = 0;
  // Closes; OnStreamClosed follows (possibly from inside this call).
  virtual bool Close() = 0;
  // Switches the open stream to TLS, verifying the server certificate for |domain|.
  virtual bool StartTls(const std::string& domain) = 0;
};

}  // namespace xmpp

#endif  // XMPP_ASYNC_STREAM_H_
