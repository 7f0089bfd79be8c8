#include "duvazedi/jingle_glue/xmpp_transport.h"

#include <cerrno>

#include "duvazedi/jingle_glue/gio_client_socket.h"
#include "net/net_errors.h"
#include "net/ssl_socket.h"

namespace duvazedi {

int NetErrorFromErrno(int os_error) {
  switch (os_error) {
    case 0:
      return net::OK;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return net::ERR_IO_PENDING;
    case EACCES:
      return net::ERR_PROXY_AUTH_REQUESTED;
    case ENOMEM:
      return net::ERR_OUT_OF_MEMORY;
    case ECONNREFUSED:
      return net::ERR_CONNECTION_REFUSED;
    case ECONNRESET:
      return net::ERR_CONNECTION_RESET;
    case ECONNABORTED:
      return net::ERR_CONNECTION_ABORTED;
    case EPIPE:
      return net::ERR_CONNECTION_RESET;
    case ETIMEDOUT:
      return net::ERR_TIMED_OUT;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return net::ERR_ADDRESS_UNREACHABLE;
    case ENOTCONN:
      return net::ERR_SOCKET_NOT_CONNECTED;
    case ECANCELED:
      return net::ERR_ABORTED;
    case EINVAL:
      return net::ERR_INVALID_ARGUMENT;
    case EPERM:
      return net::ERR_PROXY_CONNECTION_FAILED;
    case EPROTO:
      return net::ERR_SSL_PROTOCOL_ERROR;
    default:
      return net::ERR_FAILED;
  }
}

int ErrnoFromNetError(int net_error) {
  switch (net_error) {
    case net::OK:
      return 0;
    case net::ERR_IO_PENDING:
      return EAGAIN;
    case net::ERR_PROXY_AUTH_REQUESTED:
      return EACCES;
    case net::ERR_OUT_OF_MEMORY:
    case net::ERR_INSUFFICIENT_RESOURCES:
      return ENOMEM;
    case net::ERR_CONNECTION_REFUSED:
      return ECONNREFUSED;
    case net::ERR_CONNECTION_CLOSED:
    case net::ERR_CONNECTION_RESET:
      return ECONNRESET;
    case net::ERR_CONNECTION_ABORTED:
      return ECONNABORTED;
    case net::ERR_TIMED_OUT:
      return ETIMEDOUT;
    case net::ERR_ADDRESS_UNREACHABLE:
    case net::ERR_NAME_NOT_RESOLVED:
      return EHOSTUNREACH;
    case net::ERR_SOCKET_NOT_CONNECTED:
      return ENOTCONN;
    case net::ERR_ABORTED:
      return ECANCELED;
    case net::ERR_INVALID_ARGUMENT:
      return EINVAL;
    case net::ERR_PROXY_CONNECTION_FAILED:
      return EPERM;
    case net::ERR_SSL_PROTOCOL_ERROR:
    case net::ERR_CERT_INVALID:
      return EPROTO;
    default:
      return EIO;
  }
}

namespace {

class DefaultXmppSocketFactory : public XmppSocketFactory {
 public:
  std::unique_ptr<XmppTransportSocket> CreateTransport(const std::string& host, uint16_t port,
                                                       const ProxyConfig& proxy) override {
    return std::make_unique<GioClientSocket>(host, port, proxy);
  }

  std::unique_ptr<net::StreamSocket> CreateTls(std::unique_ptr<net::StreamSocket> transport,
                                               const std::string& host_name,
                                               const std::string& ca_file) override {
    net::SSLClientConfig config;
    config.verification = net::SSLClientConfig::Verification::kVerifyHostName;
    config.ca_file = ca_file;
    return net::CreateSSLClientSocket(std::move(transport), host_name, 5222, config);
  }
};

}  // namespace

std::unique_ptr<XmppSocketFactory> CreateDefaultXmppSocketFactory() {
  return std::make_unique<DefaultXmppSocketFactory>();
}

}  // namespace duvazedi
