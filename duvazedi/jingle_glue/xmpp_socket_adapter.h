// The byte stream under the XMPP client: a TCP connection (direct or through a SOCKS5 or
// HTTPS CONNECT proxy) that the engine can switch to TLS in place, with a write queue for
// what the socket cannot take at once.
//
// Owned by the XMPP client engine, which is its only user; network thread only. Socket
// events become the xmpp::AsyncStream delegate calls; the delegate may call back into the
// adapter from inside them but must not destroy it there. Platform error numbers are errno
// values: EAGAIN/EWOULDBLOCK/EINPROGRESS mean "try later", EACCES from the proxy means it
// wants (other) credentials and also raises OnStreamAuthenticationError, ENOMEM means a
// socket object could not be made.
#ifndef DUVAZEDI_JINGLE_GLUE_XMPP_SOCKET_ADAPTER_H_
#define DUVAZEDI_JINGLE_GLUE_XMPP_SOCKET_ADAPTER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "duvazedi/jingle_glue/xmpp_transport.h"
#include "net/io_buffer.h"
#include "xmpp/async_stream.h"
#include "xmpp/xmpp_client_settings.h"

namespace duvazedi {

class XmppSocketAdapter : public xmpp::AsyncStream {
 public:
  enum class Protocol {
    kTcp = 0,
    // The fake-TLS framing of some firewalled deployments; not supported here: Connect
    // fails with EPROTONOSUPPORT.
    kSslTcp = 1,
  };

  // A host's or client's stream carries a few stanzas at a time; a host that answers
  // thousands of sessions at once (a guesser's) sends a few megabytes.
  static constexpr size_t kDefaultMaxWriteQueue = 16 * 1024 * 1024;

  struct Settings {
    Protocol protocol = Protocol::kTcp;
    ProxyConfig proxy;
    // PEM bundle that the server certificate must chain to; empty = the system store.
    std::string ca_file;
    // Bytes the write queue may hold. A server that stops reading (overloaded, or hostile)
    // would otherwise make it grow without end; past this the connection fails with ENOBUFS
    // and the owner's reconnect logic takes over. Reading is never paused instead: a server
    // that blocks on its own writes to us would then stop reading too, and neither side
    // would move again.
    size_t max_write_queue = kDefaultMaxWriteQueue;
  };

  // The protocol and proxy of the XMPP client's login settings (user and password only
  // when it asks for proxy authentication), with |ca_file| for the TLS switch.
  static Settings FromClientSettings(const xmpp::XmppClientSettings& client,
                                     const std::string& ca_file);

  // Sizes of the write queue.
  static constexpr size_t kInitialWriteBufferSize = 1024;
  static constexpr size_t kExpectedQueueBound = 64000;
  static constexpr size_t kShrinkThreshold = 8192;
  // Received bytes held for the engine before the adapter stops reading from the socket.
  static constexpr size_t kMaxPendingInput = 64 * 1024;

  explicit XmppSocketAdapter(const Settings& settings);
  // For tests: sockets come from |factory| instead of GIO and OpenSSL.
  XmppSocketAdapter(const Settings& settings, std::unique_ptr<XmppSocketFactory> factory);
  XmppSocketAdapter(const XmppSocketAdapter&) = delete;
  XmppSocketAdapter& operator=(const XmppSocketAdapter&) = delete;
  // Closes the socket without any delegate call.
  ~XmppSocketAdapter() override;

  // xmpp::AsyncStream
  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }
  State state() override { return state_; }
  Error error() override { return error_; }
  int GetError() override { return wsa_error_; }
  bool Connect(const xmpp::SocketAddress& address) override;
  bool Read(char* data, size_t length, size_t* read) override;
  bool Write(const char* data, size_t length) override;
  bool Close() override;
  bool StartTls(const std::string& domain) override;

  // For tests of the queue policy.
  size_t write_buffer_length() const { return write_buffer_length_; }
  size_t write_buffer_capacity() const { return write_buffer_capacity_; }

 private:
  bool IsOpen() const { return state_ == STATE_OPEN || state_ == STATE_TLS_OPEN; }
  // The first recorded error wins until Close clears it.
  void SetError(Error error, int os_error = 0);
  static bool IsWouldBlock(int os_error);

  // Hands up to |length| bytes to the socket. Returns the bytes it took (all of them when
  // its write is now pending), or -1 with |*os_error| set.
  int SendToSocket(const char* data, size_t length, int* os_error);
  // Returns false with the error recorded when the queue would pass its bound.
  bool QueueWriteData(const char* data, size_t length);
  bool HandleWritable();
  // Returns false with the error recorded when the socket failed.
  bool FlushWriteQueue();
  void ConsumeWritten(size_t bytes);

  void StartReading();
  void OnSocketConnect(int result);
  void OnTlsConnect(int result);
  void OnSocketRead(int result);
  void OnSocketWrite(int result);
  // Returns false if the adapter closed while handling the result.
  bool HandleReadResult(int result);

  void OnConnectEvent();
  // The socket can take more: flush the queue.
  void OnWriteEvent();
  void OnCloseEvent(int os_error);
  // A failure found by the adapter itself: the error stays recorded for the engine.
  void CloseOnError();
  void NotifyClose();
  void FreeState();
  int OsErrorFor(int net_error) const;

  const Protocol protocol_;
  const ProxyConfig proxy_;
  const std::string ca_file_;
  const size_t max_write_queue_;
  std::unique_ptr<XmppSocketFactory> factory_;
  Delegate* delegate_ = nullptr;

  State state_ = STATE_CLOSED;
  Error error_ = ERROR_NONE;
  int wsa_error_ = 0;

  // The outermost socket (the transport, or TLS over it), and the transport inside it.
  std::unique_ptr<net::StreamSocket> socket_;
  XmppTransportSocket* transport_ = nullptr;
  std::string tls_domain_;

  std::unique_ptr<char[]> write_buffer_;
  size_t write_buffer_length_ = 0;
  size_t write_buffer_capacity_ = 0;
  // Bytes at the front of the queue that a pending socket Write is carrying.
  size_t write_in_flight_ = 0;

  scoped_refptr<net::IOBufferWithSize> read_buf_;
  bool read_in_flight_ = false;
  bool read_task_posted_ = false;
  std::string input_;
  size_t input_offset_ = 0;

  base::WeakPtrFactory<XmppSocketAdapter> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_XMPP_SOCKET_ADAPTER_H_
