// A peer-to-peer datagram channel: gathers local candidates, checks connectivity against
// the peer's candidates and sends packets over the best route found.
//
// Single-threaded: created, used and destroyed on the network thread; observer calls
// arrive on that thread, never from inside a call into the channel except where noted.
#ifndef P2P_P2P_CHANNEL_H_
#define P2P_P2P_CHANNEL_H_

#include <cstddef>

#include "p2p/candidate.h"

namespace jingle_glue {

class P2PChannel {
 public:
  class Observer {
   public:
    virtual void OnCandidateReady(const Candidate& candidate) {}
    // The best connection changed; |remote| and |local| are its two ends.
    virtual void OnRouteChange(const Candidate& remote, const Candidate& local) {}
    virtual void OnReadPacket(const char* data, size_t size) {}
    virtual void OnWritableState(bool writable) {}
    // The channel will carry nothing more: no route to the peer was found, or the peer
    // fell silent (a dead peer or a dead path). |error| is a net error code. Heard once,
    // by both observers; the channel stays until its owner destroys it.
    virtual void OnChannelFailed(int error) {}
    // The channel is going away (its destructor runs); stop using it.
    virtual void OnChannelDestroyed() {}

   protected:
    virtual ~Observer() = default;
  };

  virtual ~P2PChannel() = default;

  // One observer per event kind is enough for the socket stack: the transport takes the
  // candidate and route events, the socket adapter the packet, writable and destroyed ones.
  virtual void SetTransportObserver(Observer* observer) = 0;
  virtual void SetSocketObserver(Observer* observer) = 0;

  // Starts gathering local candidates.
  virtual void Connect() = 0;
  virtual void AddRemoteCandidate(const Candidate& candidate) = 0;

  virtual bool writable() const = 0;
  // Returns the bytes sent, or a negative errno value (-EWOULDBLOCK when the packet could
  // not be queued now).
  virtual int SendPacket(const char* data, size_t size) = 0;

  virtual bool SetReceiveBufferSize(int size) = 0;
  virtual bool SetSendBufferSize(int size) = 0;
};

}  // namespace jingle_glue

#endif  // P2P_P2P_CHANNEL_H_
