// A P2PChannel on a libnice agent: RFC 5245 ICE, one stream with one component, UDP only.
//
// The agent is bound to the GMainContext of the thread that creates the channel (the
// network thread's GLib loop), so every signal and packet arrives on that thread.
//
// Liveness: once connected, each end sends a one-byte keep-alive datagram every
// |keepalive_interval_ms| and the channel fails (OnChannelFailed, ERR_TIMED_OUT) when
// nothing at all has arrived from the peer for |liveness_timeout_ms|. A stream segment is
// never shorter than its 24-byte header, so the stream layer above could not mistake a
// keep-alive for data even if one reached it. A channel that finds no route (ICE fails, or
// it is not connected |connect_timeout_ms| after Connect) fails with
// ERR_ADDRESS_UNREACHABLE. libnice's own consent freshness is not used: it fails a healthy
// pair after a single lost check exchange, which at 20% loss happens within a minute.
#ifndef P2P_NICE_NICE_P2P_CHANNEL_H_
#define P2P_NICE_NICE_P2P_CHANNEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/timer.h"
#include "base/weak_ptr.h"
#include "p2p/p2p_channel.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _NiceCandidate NiceCandidate;
typedef struct _GMainContext GMainContext;

namespace jingle_glue {

struct NiceChannelConfig {
  // The initiating side controls the ICE negotiation; the host is controlled.
  bool controlling = false;
  // Without NAT traversal only host candidates are gathered, and a controlled channel (the
  // host's) never starts connectivity checks of its own: it answers the peer's checks
  // (incoming only). The controlling side always checks, or nobody would.
  bool nat_traversal = false;
  std::string stun_server;
  uint16_t stun_port = 3478;
  std::string relay_server;
  uint16_t relay_port = 3478;
  std::string relay_username;
  std::string relay_password;
  // Local port range; both zero means any port.
  int min_port = 0;
  int max_port = 0;
  // Addresses to gather on in addition to (or, when set, instead of) the interfaces
  // libnice discovers. Loopback is never discovered, so loopback tests name 127.0.0.1.
  std::vector<std::string> local_addresses;
  // Told the size of every datagram the channel sends (payload above UDP), on the network
  // thread; may be null. For traffic accounting.
  std::function<void(size_t)> on_datagram_sent;

  // Liveness (see above). The dead-peer bound is |liveness_timeout_ms| plus one interval.
  int keepalive_interval_ms = 1000;
  int liveness_timeout_ms = 10000;
  int connect_timeout_ms = 20000;
};

class NiceP2PChannel : public P2PChannel {
 public:
  // |context| must be the GLib context run by the calling thread's loop.
  NiceP2PChannel(GMainContext* context, std::string name, NiceChannelConfig config);
  NiceP2PChannel(const NiceP2PChannel&) = delete;
  NiceP2PChannel& operator=(const NiceP2PChannel&) = delete;
  ~NiceP2PChannel() override;

  // P2PChannel:
  void SetTransportObserver(Observer* observer) override { transport_observer_ = observer; }
  void SetSocketObserver(Observer* observer) override { socket_observer_ = observer; }
  void Connect() override;
  void AddRemoteCandidate(const Candidate& candidate) override;
  bool writable() const override { return writable_; }
  int SendPacket(const char* data, size_t size) override;
  bool SetReceiveBufferSize(int size) override;
  bool SetSendBufferSize(int size) override;
  // The smallest receive buffer the system granted the channel's sockets, as it counts it
  // (about twice the payload it holds); -1 before the sockets exist.
  int GetReceiveBufferSize() const;

  // The ICE credentials every local candidate carries.
  const std::string& ice_ufrag() const { return ufrag_; }
  const std::string& ice_password() const { return password_; }

  // Signal trampolines (libnice calls them with this object as user data).
  void OnNewCandidate(NiceCandidate* candidate);
  void OnSelectedPair(NiceCandidate* local, NiceCandidate* remote);
  void OnComponentState(unsigned state);
  void OnReceive(const char* data, size_t size);

 private:
  Candidate ToCandidate(const NiceCandidate* nice, bool local) const;
  bool SetSocketOption(int option, int size);
  // Runs every keep-alive interval from Connect on: sends the keep-alive, watches silence.
  void OnLivenessTick();
  void Fail(int error);

  const std::string name_;
  const NiceChannelConfig config_;
  GMainContext* context_;
  NiceAgent* agent_ = nullptr;
  unsigned stream_id_ = 0;
  std::string ufrag_;
  std::string password_;
  bool remote_credentials_set_ = false;
  bool writable_ = false;
  bool connecting_ = false;
  bool ever_writable_ = false;
  bool failed_ = false;
  bool received_since_tick_ = false;
  int silent_ms_ = 0;
  int unconnected_ms_ = 0;
  base::RepeatingTimer liveness_timer_;
  base::WeakPtrFactory<NiceP2PChannel> weak_factory_{this};
  // Remote candidates that arrived before Connect; added once gathering starts.
  std::vector<Candidate> pending_remote_;
  // The peer's candidates as signalled, to name the route's remote end truly.
  std::vector<Candidate> remote_candidates_;
  Observer* transport_observer_ = nullptr;
  Observer* socket_observer_ = nullptr;
};

}  // namespace jingle_glue

#endif  // P2P_NICE_NICE_P2P_CHANNEL_H_
