#include "duvazedi/jingle_glue/gio_client_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/callback.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "net/net_errors.h"

namespace duvazedi {

namespace {

// errno-style number for a GIO failure.
int ErrnoFromGError(const GError* error) {
  if (!error) return EIO;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_WOULD_BLOCK:
        return EAGAIN;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return ECONNREFUSED;
      case G_IO_ERROR_TIMED_OUT:
        return ETIMEDOUT;
      case G_IO_ERROR_HOST_UNREACHABLE:
        return EHOSTUNREACH;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return ENETUNREACH;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return ECONNRESET;  // Also "broken pipe".
      case G_IO_ERROR_NOT_CONNECTED:
        return ENOTCONN;
      case G_IO_ERROR_CANCELLED:
        return ECANCELED;
      case G_IO_ERROR_PROXY_NEED_AUTH:
        return EACCES;
      case G_IO_ERROR_PROXY_AUTH_FAILED:
        return EACCES;
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return EPERM;
      case G_IO_ERROR_PROXY_FAILED:
        return ECONNABORTED;
      case G_IO_ERROR_NOT_SUPPORTED:
        return EPROTONOSUPPORT;
      case G_IO_ERROR_INVALID_ARGUMENT:
        return EINVAL;
      case G_IO_ERROR_ADDRESS_IN_USE:
        return EADDRINUSE;
      case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
      default:
        return EIO;
    }
  }
  // The resolver has no errno of its own; an unknown name is an unreachable host.
  if (error->domain == G_RESOLVER_ERROR) return EHOSTUNREACH;
  return EIO;
}

// The context of the thread's MessageLoop, also when it is not running right now (a socket
// may be made before the loop runs); else whatever is the thread default.
GMainContext* LoopContext() {
  base::MessageLoop* loop = base::MessageLoop::current();
  if (loop && loop->glib_context()) return loop->glib_context();
  return g_main_context_get_thread_default();
}

bool IsWouldBlock(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
}

int ToEndPoint(GSocketAddress* address, net::IPEndPoint* out) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return net::ERR_FAILED;
  GInetSocketAddress* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  out->address = text ? text : "";
  g_free(text);
  out->port = g_inet_socket_address_get_port(inet);
  return net::OK;
}

std::string Escape(const std::string& s) {
  gchar* escaped = g_uri_escape_string(s.c_str(), nullptr, FALSE);
  std::string out = escaped ? escaped : "";
  g_free(escaped);
  return out;
}

}  // namespace

// Outlives the socket when it is destroyed mid-connect: GIO still completes the
// operation (cancelled) and the result must be collected and freed.
struct GioClientSocket::ConnectContext {
  base::WeakPtr<GioClientSocket> owner;
};

GioClientSocket::GioClientSocket(std::string host, uint16_t port, ProxyConfig proxy)
    : host_(std::move(host)), port_(port), proxy_(std::move(proxy)) {}

GioClientSocket::~GioClientSocket() { Disconnect(); }

std::string GioClientSocket::ProxyUri(const ProxyConfig& proxy) {
  if (proxy.type == ProxyConfig::Type::kNone) return std::string();
  // GIO's "http" proxy speaks CONNECT to the proxy over plain TCP, which is what the
  // "HTTPS" kind means here (a proxy for HTTPS traffic).
  std::string uri = proxy.type == ProxyConfig::Type::kSocks5 ? "socks5://" : "http://";
  if (!proxy.user.empty()) uri += Escape(proxy.user) + ":" + Escape(proxy.password) + "@";
  const bool ipv6 = proxy.host.find(':') != std::string::npos;
  uri += (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  return uri;
}

int GioClientSocket::Connect(const net::CompletionCallback& callback) {
  if (connection_ || cancellable_) {
    os_error_ = EISCONN;
    return net::ERR_FAILED;
  }
  GSocketClient* client = g_socket_client_new();
  if (proxy_.type == ProxyConfig::Type::kNone) {
    // No proxy means none: the environment's proxy settings do not apply.
    g_socket_client_set_enable_proxy(client, FALSE);
  } else {
    const std::string uri = ProxyUri(proxy_);
    GProxyResolver* resolver = g_simple_proxy_resolver_new(uri.c_str(), nullptr);
    g_socket_client_set_proxy_resolver(client, resolver);
    g_object_unref(resolver);
  }
  cancellable_ = g_cancellable_new();
  connect_callback_ = callback;
  auto* context = new ConnectContext{weak_factory_.GetWeakPtr()};
  // GIO completes the operation on the thread-default context at the time of the call.
  GMainContext* loop_context = LoopContext();
  g_main_context_push_thread_default(loop_context);
  g_socket_client_connect_to_host_async(client, host_.c_str(), port_, cancellable_,
                                        &GioClientSocket::OnConnectDone, context);
  g_main_context_pop_thread_default(loop_context);
  g_object_unref(client);  // The operation holds its own reference.
  return net::ERR_IO_PENDING;
}

// static
void GioClientSocket::OnConnectDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ConnectContext> context(static_cast<ConnectContext*>(data));
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
  if (GioClientSocket* self = context->owner.get()) {
    self->FinishConnect(connection, error);
  } else if (connection) {
    g_object_unref(connection);
  }
  if (error) g_error_free(error);
}

void GioClientSocket::FinishConnect(GSocketConnection* connection, GError* error) {
  if (cancellable_) {
    g_object_unref(cancellable_);
    cancellable_ = nullptr;
  }
  int result = net::OK;
  if (connection) {
    connection_ = connection;
    os_error_ = 0;
    // XMPP is small stanzas, often several in a row: without this each one after the
    // first waits for the peer's delayed acknowledgement (up to 40 ms on Linux).
    g_socket_set_option(g_socket_connection_get_socket(connection_), IPPROTO_TCP, TCP_NODELAY, 1,
                        nullptr);
  } else {
    os_error_ = ErrnoFromGError(error);
    VLOG(1) << "Connection to " << host_ << ":" << port_
            << " failed: " << (error ? error->message : "unknown error");
    result = net::NetErrorFromErrno(os_error_);
  }
  base::ResetAndRun(connect_callback_, result);
}

void GioClientSocket::Disconnect() {
  if (cancellable_) {
    // A connect in progress ends here; its completion finds no socket to report to.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    cancellable_ = nullptr;
    weak_factory_.InvalidateWeakPtrs();
    connect_callback_.Reset();
  }
  DropSource(&read_source_);
  DropSource(&write_source_);
  read_callback_.Reset();
  write_callback_.Reset();
  read_buf_ = nullptr;
  write_buf_ = nullptr;
  if (connection_) {
    g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
}

bool GioClientSocket::IsConnected() const {
  return connection_ && !g_io_stream_is_closed(G_IO_STREAM(connection_));
}

int GioClientSocket::GetPeerAddress(net::IPEndPoint* address) const {
  if (!connection_) return net::ERR_SOCKET_NOT_CONNECTED;
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection_, nullptr);
  int rv = ToEndPoint(remote, address);
  if (remote) g_object_unref(remote);
  return rv;
}

int GioClientSocket::GetLocalAddress(net::IPEndPoint* address) const {
  if (!connection_) return net::ERR_SOCKET_NOT_CONNECTED;
  GSocketAddress* local = g_socket_connection_get_local_address(connection_, nullptr);
  int rv = ToEndPoint(local, address);
  if (local) g_object_unref(local);
  return rv;
}

int GioClientSocket::Fail(const GError* error) {
  os_error_ = ErrnoFromGError(error);
  return net::NetErrorFromErrno(os_error_);
}

void GioClientSocket::DropSource(GSource** source) {
  if (!*source) return;
  g_source_destroy(*source);
  g_source_unref(*source);
  *source = nullptr;
}

int GioClientSocket::DoRead(char* buf, int len) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
  GError* error = nullptr;
  gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(in), buf,
                                                      static_cast<gsize>(len), nullptr, &error);
  if (n >= 0) return static_cast<int>(n);
  int rv = IsWouldBlock(error) ? net::ERR_IO_PENDING : Fail(error);
  g_error_free(error);
  return rv;
}

int GioClientSocket::DoWrite(const char* buf, int len) {
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
  GError* error = nullptr;
  gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(out), buf,
                                                        static_cast<gsize>(len), nullptr, &error);
  if (n >= 0) return static_cast<int>(n);
  int rv = IsWouldBlock(error) ? net::ERR_IO_PENDING : Fail(error);
  g_error_free(error);
  return rv;
}

int GioClientSocket::Read(net::IOBuffer* buf, int buf_len,
                          const net::CompletionCallback& callback) {
  DCHECK(read_callback_.is_null());
  if (!connection_) return net::ERR_SOCKET_NOT_CONNECTED;
  if (buf_len <= 0) return net::ERR_INVALID_ARGUMENT;
  int rv = DoRead(buf->data(), buf_len);
  if (rv != net::ERR_IO_PENDING) return rv;
  read_buf_ = buf;
  read_len_ = buf_len;
  read_callback_ = callback;
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
  read_source_ = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(in), nullptr);
  g_source_set_callback(read_source_, G_SOURCE_FUNC(&GioClientSocket::OnReadable), this, nullptr);
  g_source_attach(read_source_, LoopContext());
  return net::ERR_IO_PENDING;
}

// static
gboolean GioClientSocket::OnReadable(GObject*, gpointer data) {
  auto* self = static_cast<GioClientSocket*>(data);
  int rv = self->DoRead(self->read_buf_->data(), self->read_len_);
  if (rv == net::ERR_IO_PENDING) return G_SOURCE_CONTINUE;
  self->DropSource(&self->read_source_);
  self->read_buf_ = nullptr;
  // The callback may destroy the socket; nothing of |self| is touched afterwards.
  base::ResetAndRun(self->read_callback_, rv);
  return G_SOURCE_REMOVE;
}

void GioClientSocket::CancelRead() {
  DropSource(&read_source_);
  read_buf_ = nullptr;
  read_callback_.Reset();
}

int GioClientSocket::Write(net::IOBuffer* buf, int buf_len,
                           const net::CompletionCallback& callback) {
  DCHECK(write_callback_.is_null());
  if (!connection_) return net::ERR_SOCKET_NOT_CONNECTED;
  if (buf_len <= 0) return net::ERR_INVALID_ARGUMENT;
  int rv = DoWrite(buf->data(), buf_len);
  if (rv != net::ERR_IO_PENDING) return rv;
  write_buf_ = buf;
  write_len_ = buf_len;
  write_callback_ = callback;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
  write_source_ = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(out), nullptr);
  g_source_set_callback(write_source_, G_SOURCE_FUNC(&GioClientSocket::OnWritable), this, nullptr);
  g_source_attach(write_source_, LoopContext());
  return net::ERR_IO_PENDING;
}

// static
gboolean GioClientSocket::OnWritable(GObject*, gpointer data) {
  auto* self = static_cast<GioClientSocket*>(data);
  int rv = self->DoWrite(self->write_buf_->data(), self->write_len_);
  if (rv == net::ERR_IO_PENDING) return G_SOURCE_CONTINUE;
  self->DropSource(&self->write_source_);
  self->write_buf_ = nullptr;
  base::ResetAndRun(self->write_callback_, rv);
  return G_SOURCE_REMOVE;
}

bool GioClientSocket::SetReceiveBufferSize(int32_t size) {
  if (!connection_) return false;
  return g_socket_set_option(g_socket_connection_get_socket(connection_), SOL_SOCKET, SO_RCVBUF,
                             size, nullptr);
}

bool GioClientSocket::SetSendBufferSize(int32_t size) {
  if (!connection_) return false;
  return g_socket_set_option(g_socket_connection_get_socket(connection_), SOL_SOCKET, SO_SNDBUF,
                             size, nullptr);
}

}  // namespace duvazedi
