// A TCP client socket on GIO, watched by the GLib main context of the thread that uses it
// (the network thread's MessageLoop of TYPE_GLIB makes its context the thread default).
//
// Connect resolves the host, connects and, when a proxy is configured, runs the proxy
// handshake (SOCKS5, or HTTP CONNECT for the "HTTPS" kind, each with optional user name
// and password), all through GSocketClient. Afterwards Read and Write are non-blocking
// with the ERR_IO_PENDING contract of net/socket.h.
//
// Besides the net error, every failure leaves an errno-style number in os_error():
// would-block is EAGAIN, a proxy that wants (other) credentials is EACCES, and the rest are
// the usual errno values of the underlying condition. The XMPP socket adapter reports
// these numbers to the XMPP engine.
//
// One thread only; callbacks never run after the socket is destroyed.
#ifndef DUVAZEDI_JINGLE_GLUE_GIO_CLIENT_SOCKET_H_
#define DUVAZEDI_JINGLE_GLUE_GIO_CLIENT_SOCKET_H_

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "base/weak_ptr.h"
#include "duvazedi/jingle_glue/xmpp_transport.h"

namespace duvazedi {

class GioClientSocket : public XmppTransportSocket {
 public:
  GioClientSocket(std::string host, uint16_t port, ProxyConfig proxy);
  GioClientSocket(const GioClientSocket&) = delete;
  GioClientSocket& operator=(const GioClientSocket&) = delete;
  ~GioClientSocket() override;

  // net::StreamSocket
  int Connect(const net::CompletionCallback& callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  int GetPeerAddress(net::IPEndPoint* address) const override;
  int GetLocalAddress(net::IPEndPoint* address) const override;
  int Read(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  int Write(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  bool SetReceiveBufferSize(int32_t size) override;
  bool SetSendBufferSize(int32_t size) override;

  // XmppTransportSocket
  int os_error() const override { return os_error_; }
  void CancelRead() override;

  // The GIO proxy URI for |proxy| (credentials percent-encoded), or "" for no proxy.
  // Exposed for tests.
  static std::string ProxyUri(const ProxyConfig& proxy);

 private:
  struct ConnectContext;
  static void OnConnectDone(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean OnReadable(GObject* stream, gpointer data);
  static gboolean OnWritable(GObject* stream, gpointer data);
  void FinishConnect(GSocketConnection* connection, GError* error);
  int DoRead(char* buf, int len);
  int DoWrite(const char* buf, int len);
  int Fail(const GError* error);
  void DropSource(GSource** source);

  const std::string host_;
  const uint16_t port_;
  const ProxyConfig proxy_;
  int os_error_ = 0;
  GCancellable* cancellable_ = nullptr;
  GSocketConnection* connection_ = nullptr;
  net::CompletionCallback connect_callback_;

  GSource* read_source_ = nullptr;
  scoped_refptr<net::IOBuffer> read_buf_;
  int read_len_ = 0;
  net::CompletionCallback read_callback_;

  GSource* write_source_ = nullptr;
  scoped_refptr<net::IOBuffer> write_buf_;
  int write_len_ = 0;
  net::CompletionCallback write_callback_;

  base::WeakPtrFactory<GioClientSocket> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_GIO_CLIENT_SOCKET_H_
