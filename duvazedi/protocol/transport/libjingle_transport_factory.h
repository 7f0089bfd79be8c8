// Stream transports on libnice: for each channel an ICE agent (one stream, one UDP
// component), a datagram socket adapter over it, PseudoTCP over that, and the channel
// authenticator on top. Network thread only; the thread's loop must run a GLib context.
#ifndef DUVAZEDI_PROTOCOL_TRANSPORT_LIBJINGLE_TRANSPORT_FACTORY_H_
#define DUVAZEDI_PROTOCOL_TRANSPORT_LIBJINGLE_TRANSPORT_FACTORY_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/protocol/session/transport.h"

typedef struct _GMainContext GMainContext;

namespace duvazedi {
namespace protocol {

// The name is the interface's established one; the peer-to-peer stack behind it is libnice.
class LibjingleTransportFactory : public TransportFactory {
 public:
  struct Options {
    // The initiating side controls ICE; the host answers.
    bool controlling = false;
    // Extra local addresses to gather on (loopback is never discovered by itself).
    std::vector<std::string> local_addresses;
    // Told, on the network thread, the channel's name and the size of each datagram it
    // sends (payload above UDP: PseudoTCP, TLS, framing and message); may be null.
    std::function<void(const std::string& channel, size_t bytes)> on_datagram_sent;
  };

  // Uses the GLib context of the calling thread's message loop.
  LibjingleTransportFactory();
  explicit LibjingleTransportFactory(Options options);
  ~LibjingleTransportFactory() override;

  std::unique_ptr<StreamTransport> CreateStreamTransport() override;
  std::unique_ptr<DatagramTransport> CreateDatagramTransport() override;

 private:
  GMainContext* context_;
  Options options_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_TRANSPORT_LIBJINGLE_TRANSPORT_FACTORY_H_
