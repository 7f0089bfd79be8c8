// Transport options for an end whose peer runs on this machine.
#ifndef DUVAZEDI_PROTOCOL_TRANSPORT_TESTING_LOOPBACK_TRANSPORT_OPTIONS_H_
#define DUVAZEDI_PROTOCOL_TRANSPORT_TESTING_LOOPBACK_TRANSPORT_OPTIONS_H_

#include "duvazedi/protocol/transport/libjingle_transport_factory.h"

namespace duvazedi {
namespace protocol {

// Host candidates on 127.0.0.1, which ICE never gathers by itself. The initiating end
// is |controlling|.
inline LibjingleTransportFactory::Options LoopbackTransportOptions(bool controlling) {
  LibjingleTransportFactory::Options options;
  options.controlling = controlling;
  options.local_addresses = {"127.0.0.1"};
  return options;
}

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_TRANSPORT_TESTING_LOOPBACK_TRANSPORT_OPTIONS_H_
