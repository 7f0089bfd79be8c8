// Transports build the channels of a session: for one named channel, a peer-to-peer
// connection made reliable and authenticated, handed to the channel's user as a stream.
// Everything here runs on the network thread.
#ifndef DUVAZEDI_PROTOCOL_SESSION_TRANSPORT_H_
#define DUVAZEDI_PROTOCOL_SESSION_TRANSPORT_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "net/socket.h"
#include "p2p/candidate.h"

namespace duvazedi {
namespace protocol {

class ChannelAuthenticator;

struct TransportConfig {
  enum NatTraversalMode {
    NAT_TRAVERSAL_DISABLED = 0,
    NAT_TRAVERSAL_ENABLED = 2,
  };

  int nat_traversal_mode = NAT_TRAVERSAL_DISABLED;
  std::string stun_server;   // "host:port"
  std::string relay_server;  // "host:port"
  std::string relay_token;
  // Temporary TURN credentials from the server's external service discovery; when set
  // they are used instead of the relay token.
  std::string relay_username;
  std::string relay_password;
  int min_port = 0;
  int max_port = 0;
};

struct TransportRoute {
  enum RouteType {
    DIRECT = 0,
    STUN = 1,
    RELAY = 2,
  };

  // "direct", "stun" or "relay".
  static std::string GetTypeString(RouteType type);

  RouteType type = DIRECT;
  net::IPEndPoint remote_address;
  net::IPEndPoint local_address;
};

class Transport {
 public:
  // Implemented by the session that owns the transport.
  class EventHandler {
   public:
    virtual void OnTransportCandidate(Transport* transport,
                                      const jingle_glue::Candidate& candidate) = 0;
    virtual void OnTransportRouteChange(Transport* transport, const TransportRoute& route) = 0;
    // From the transport's destructor.
    virtual void OnTransportDeleted(Transport* transport) = 0;

   protected:
    virtual ~EventHandler() = default;
  };

  virtual ~Transport() = default;

  // Once, before Connect: |name| is not empty, |event_handler| not null; the transport
  // takes |authenticator|.
  virtual void Initialize(const std::string& name, const TransportConfig& config,
                          EventHandler* event_handler,
                          std::unique_ptr<ChannelAuthenticator> authenticator) = 0;
  virtual void AddRemoteCandidate(const jingle_glue::Candidate& candidate) = 0;
  virtual const std::string& name() const = 0;
  // True once the connect callback has run.
  virtual bool is_connected() const = 0;
};

class StreamTransport : public Transport {
 public:
  // Gets the authenticated stream, or null on failure; runs once.
  using ConnectedCallback = base::Callback<void(std::unique_ptr<net::StreamSocket>)>;
  virtual void Connect(const ConnectedCallback& callback) = 0;
};

class DatagramTransport : public Transport {
 public:
  using ConnectedCallback = base::Callback<void(std::unique_ptr<net::Socket>)>;
  virtual void Connect(const ConnectedCallback& callback) = 0;
};

class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual std::unique_ptr<StreamTransport> CreateStreamTransport() = 0;
  // Null when datagram channels are not offered.
  virtual std::unique_ptr<DatagramTransport> CreateDatagramTransport() = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_TRANSPORT_H_
