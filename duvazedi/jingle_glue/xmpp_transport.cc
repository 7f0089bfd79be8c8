/*
 * Supplies the real sockets: a GIO socket for the connection, which the caller later hands back to
 * be wrapped in the OpenSSL client.
 */
#include "duvazedi/jingle_glue/xmpp_transport.h"

#include "duvazedi/jingle_glue/gio_client_socket.h"
#include "net/ssl_socket.h"

namespace duvazedi {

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
    // Asks for the certificate to be checked against |host_name|, not only for a valid chain.
    config.verification = net::SSLClientConfig::Verification::kVerifyHostName;
    config.ca_file = ca_file;
    // The port given here is fixed, whatever port the transport was made for; the transport does
    // the connecting.
    return net::CreateSSLClientSocket(std::move(transport), host_name, 5222, config);
  }
};

}  // namespace

std::unique_ptr<XmppSocketFactory> CreateDefaultXmppSocketFactory() {
  return std::make_unique<DefaultXmppSocketFactory>();
}

}  // namespace duvazedi
