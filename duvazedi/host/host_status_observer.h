// How ZevodederiHost reports clients and its own end to the objects watching it (the
// script object, the local user's interface, the connection log).
#ifndef DUVAZEDI_HOST_HOST_STATUS_OBSERVER_H_
#define DUVAZEDI_HOST_HOST_STATUS_OBSERVER_H_

#include <string>

#include "duvazedi/protocol/session/transport.h"

namespace duvazedi {

// Every operation is called on the network thread. The host does not own its observers;
// an observer removes itself (ZevodederiHost::RemoveStatusObserver) before it goes away.
class HostStatusObserver {
 public:
  virtual ~HostStatusObserver() {}

  // A client failed authentication.
  virtual void OnAccessDenied(const std::string& jid) = 0;
  // A client authenticated and its screen recorder started.
  virtual void OnClientAuthenticated(const std::string& jid) = 0;
  // A client's session closed.
  virtual void OnClientDisconnected(const std::string& jid) = 0;
  // Just before OnClientDisconnected for the served client, when its connection failed
  // rather than closed (the network went, not the helper). Only the observers that tell
  // the two apart need it.
  virtual void OnClientConnectionLost(const std::string& jid) {}
  // The route of one of a client's channels changed.
  virtual void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                                   const protocol::TransportRoute& route) = 0;
  // The host finished shutting down.
  virtual void OnShutdown() = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_HOST_STATUS_OBSERVER_H_
