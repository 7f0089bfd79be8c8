/*
 * Carries datagrams between two peers over a libnice agent and reports candidates, routes,
 * writability and failure to two observers. The constructor sets up the agent and its callbacks;
 * Connect starts the liveness timer and gathering, then adds the remote candidates queued so far.
 * libnice events reach the On methods through free functions and update the flags that SendPacket
 * and the liveness tick read. An ICE failure and a timeout both end in Fail, which is final: later
 * sends are refused, and later packets and state changes are dropped.
 */
#include "p2p/nice/nice_p2p_channel.h"

#include <gio/gio.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "net/net_errors.h"

namespace jingle_glue {
namespace {

// libnice numbers components from 1, and the stream is created with a single one.
constexpr unsigned kComponentId = 1;
constexpr guint kCheckRetransmissions = 7;

// The keep-alive datagram: one byte, shorter than any stream segment.
constexpr char kKeepAlive = 0;

// Both reflexive kinds become "stun", so the mapping does not fully reverse: TypeFromName turns
// "stun" into server-reflexive. The return after the switch covers values outside the enumeration.
const char* TypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST:
      return "local";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "stun";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
  }
  return "local";
}

// On an unknown name, returns false and leaves the output untouched.
bool TypeFromName(const std::string& name, NiceCandidateType* type) {
  if (name == "local") {
    *type = NICE_CANDIDATE_TYPE_HOST;
  } else if (name == "stun") {
    *type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  } else if (name == "relay") {
    *type = NICE_CANDIDATE_TYPE_RELAYED;
  } else {
    return false;
  }
  return true;
}

// Candidates carry a preference in [0, 1]; ICE priorities are 32-bit integers.
float PriorityToPreference(guint32 priority) {
  // A float keeps about 24 significant bits, so large priorities that differ by a few units can
  // end up as the same preference.
  return static_cast<float>(static_cast<double>(priority) / 4294967295.0);
}

// Clamps before converting, since casting an out-of-range double to an integer is undefined. NaN
// and infinities count as 0; 0.5 gives 2147483647, the fraction being cut off.
guint32 PreferenceToPriority(float preference) {
  double p = std::isfinite(preference) ? preference : 0.0;
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  return static_cast<guint32>(p * 4294967295.0);
}

// In this and the next three functions, data is the channel registered in the constructor. The
// destructor unhooks them, so they do not run on a dead channel.
void OnNewCandidateFull(NiceAgent*, NiceCandidate* candidate, gpointer data) {
  static_cast<NiceP2PChannel*>(data)->OnNewCandidate(candidate);
}

void OnNewSelectedPairFull(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote,
                           gpointer data) {
  static_cast<NiceP2PChannel*>(data)->OnSelectedPair(local, remote);
}

void OnComponentStateChanged(NiceAgent*, guint, guint, guint state, gpointer data) {
  static_cast<NiceP2PChannel*>(data)->OnComponentState(state);
}

void OnReceived(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
  static_cast<NiceP2PChannel*>(data)->OnReceive(buf, len);
}

}  // namespace

// Order matters: the port range, relay and credentials belong to a stream, so they follow its
// creation. Gathering waits for Connect, by which time the signal handlers are in place to see the
// first candidate.
NiceP2PChannel::NiceP2PChannel(GMainContext* context, std::string name, NiceChannelConfig config)
    : name_(std::move(name)), config_(std::move(config)), context_(context) {
  agent_ = nice_agent_new(context_, NICE_COMPATIBILITY_RFC5245);
  g_object_set(agent_, "controlling-mode", config_.controlling ? TRUE : FALSE, "ice-tcp", FALSE,
               "ice-udp", TRUE, "upnp", FALSE, nullptr);
  // A check is sent up to 8 times instead of 4 before its pair is given up: on a lossy
  // path, or towards a relay that has not yet installed the peer's permission, four
  // tries lose pairs that would have worked.
  g_object_set(agent_, "stun-max-retransmissions", kCheckRetransmissions, nullptr);
  if (config_.nat_traversal && !config_.stun_server.empty()) {
    g_object_set(agent_, "stun-server", config_.stun_server.c_str(), "stun-server-port",
                 static_cast<guint>(config_.stun_port), nullptr);
  }
  for (const std::string& address : config_.local_addresses) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, address.c_str())) {
      nice_agent_add_local_address(agent_, &addr);
    } else {
      LOG(WARNING) << "Ignoring invalid local address " << address;
    }
  }
  stream_id_ = nice_agent_add_stream(agent_, 1);
  nice_agent_set_stream_name(agent_, stream_id_, "application");
  // Skipped when both ports are zero or the range is reversed, which leaves the choice of port to
  // libnice.
  if (config_.max_port >= config_.min_port && config_.max_port > 0) {
    nice_agent_set_port_range(agent_, stream_id_, kComponentId, config_.min_port, config_.max_port);
  }
  if (config_.nat_traversal && !config_.relay_server.empty()) {
    nice_agent_set_relay_info(agent_, stream_id_, kComponentId, config_.relay_server.c_str(),
                              config_.relay_port, config_.relay_username.c_str(),
                              config_.relay_password.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  }
  // The agent hands out copies of the credentials, which are freed here; g_free accepts null if
  // the call failed.
  gchar* ufrag = nullptr;
  gchar* password = nullptr;
  if (nice_agent_get_local_credentials(agent_, stream_id_, &ufrag, &password)) {
    ufrag_ = ufrag;
    password_ = password;
  }
  g_free(ufrag);
  g_free(password);

  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(OnNewCandidateFull), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(OnNewSelectedPairFull), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(OnComponentStateChanged), this);
  nice_agent_attach_recv(agent_, stream_id_, kComponentId, context_, OnReceived, this);
}

// Observers are told while the agent still exists, and one that fills both roles is told once.
// Callbacks are detached before the stream is removed, so the teardown cannot call back into this
// object.
NiceP2PChannel::~NiceP2PChannel() {
  liveness_timer_.Stop();
  if (socket_observer_) socket_observer_->OnChannelDestroyed();
  if (transport_observer_ && transport_observer_ != socket_observer_) {
    transport_observer_->OnChannelDestroyed();
  }
  nice_agent_attach_recv(agent_, stream_id_, kComponentId, context_, nullptr, nullptr);
  g_signal_handlers_disconnect_by_data(agent_, this);
  nice_agent_remove_stream(agent_, stream_id_);
  g_object_unref(agent_);
}

// Repeated calls do nothing. The flag must be set before the queue is drained, or
// AddRemoteCandidate would queue the candidates again. The timer starts before gathering, so if
// gathering fails the connect timeout still ends the attempt, after 20 ticks with the default
// settings.
void NiceP2PChannel::Connect() {
  if (connecting_) return;
  connecting_ = true;
  liveness_timer_.Start(base::TimeDelta::FromMilliseconds(config_.keepalive_interval_ms),
                        [this] { OnLivenessTick(); });
  if (!nice_agent_gather_candidates(agent_, stream_id_)) {
    LOG(ERROR) << "Failed to gather candidates for channel " << name_;
    return;
  }
  std::vector<Candidate> pending;
  pending.swap(pending_remote_);
  for (const Candidate& candidate : pending) AddRemoteCandidate(candidate);
}

void NiceP2PChannel::AddRemoteCandidate(const Candidate& candidate) {
  if (!connecting_) {
    pending_remote_.push_back(candidate);
    return;
  }
  if (candidate.protocol != "udp") {
    VLOG(1) << "Ignoring " << candidate.protocol << " candidate for " << name_;
    return;
  }
  if (candidate.username.empty() || candidate.password.empty()) {
    LOG(WARNING) << "Ignoring remote candidate without credentials for " << name_;
    return;
  }
  // The first usable candidate supplies the peer's credentials; those in later candidates are
  // required to be present but are not applied.
  if (!remote_credentials_set_) {
    if (!nice_agent_set_remote_credentials(agent_, stream_id_, candidate.username.c_str(),
                                           candidate.password.c_str())) {
      LOG(WARNING) << "Rejected remote credentials for " << name_;
      return;
    }
    remote_credentials_set_ = true;
  }
  // An incoming-only channel learns the peer's addresses from the checks it answers.
  if (!config_.nat_traversal && !config_.controlling) return;

  NiceCandidateType type;
  if (!TypeFromName(candidate.type, &type)) {
    LOG(WARNING) << "Ignoring remote candidate of unknown type " << candidate.type;
    return;
  }
  NiceCandidate* nice = nice_candidate_new(type);
  nice->stream_id = stream_id_;
  nice->component_id = kComponentId;
  nice->transport = NICE_CANDIDATE_TRANSPORT_UDP;
  nice->priority = PreferenceToPriority(candidate.preference);
  if (!nice_address_set_from_string(&nice->addr, candidate.address.address.c_str())) {
    LOG(WARNING) << "Ignoring remote candidate with address " << candidate.address.address;
    nice_candidate_free(nice);
    return;
  }
  nice_address_set_port(&nice->addr, candidate.address.port);
  // The foundation groups candidates of one kind from one base; type and address say that.
  std::string foundation = std::to_string(
      std::hash<std::string>()(candidate.type + "/" + candidate.address.address) % 100000000);
  // The modulo above limits the foundation to eight digits, which fits the fixed-size field.
  g_strlcpy(nice->foundation, foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
  // Recorded before the agent sees it, so ToCandidate can already find it if a route is reported.
  remote_candidates_.push_back(candidate);
  // libnice copies the candidates it accepts, so both the list and the candidate are still ours to
  // free.
  GSList* list = g_slist_append(nullptr, nice);
  int added = nice_agent_set_remote_candidates(agent_, stream_id_, kComponentId, list);
  g_slist_free(list);
  nice_candidate_free(nice);
  if (added < 1) LOG(WARNING) << "Remote candidate was not accepted for " << name_;
}

// Returns the bytes sent or a negative errno. -ENOTCONN is final, while -EWOULDBLOCK covers both a
// route that is not writable and a send the agent refused.
int NiceP2PChannel::SendPacket(const char* data, size_t size) {
  if (failed_) return -ENOTCONN;
  if (!writable_) return -EWOULDBLOCK;
  int sent = nice_agent_send(agent_, stream_id_, kComponentId, static_cast<guint>(size), data);
  if (sent < 0) return -EWOULDBLOCK;
  if (config_.on_datagram_sent) config_.on_datagram_sent(static_cast<size_t>(sent));
  return sent;
}

// Tries each socket even after one refuses, but returns true only if there is at least one socket
// and none refused.
bool NiceP2PChannel::SetSocketOption(int option, int size) {
  GPtrArray* sockets = nice_agent_get_sockets(agent_, stream_id_, kComponentId);
  if (!sockets) return false;
  bool ok = sockets->len > 0;
  for (guint i = 0; i < sockets->len; ++i) {
    int fd = g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i)));
    if (setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size)) != 0) ok = false;
  }
  g_ptr_array_unref(sockets);
  return ok;
}

int NiceP2PChannel::GetReceiveBufferSize() const {
  GPtrArray* sockets = nice_agent_get_sockets(agent_, stream_id_, kComponentId);
  if (!sockets) return -1;
  // -1 doubles as "nothing read yet", so it is also the result when no socket answers. Sizes of
  // 8192 and 4096 give 4096.
  int smallest = -1;
  for (guint i = 0; i < sockets->len; ++i) {
    int fd = g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i)));
    int size = 0;
    socklen_t length = sizeof(size);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) continue;
    if (smallest < 0 || size < smallest) smallest = size;
  }
  g_ptr_array_unref(sockets);
  return smallest;
}

bool NiceP2PChannel::SetReceiveBufferSize(int size) { return SetSocketOption(SO_RCVBUF, size); }
bool NiceP2PChannel::SetSendBufferSize(int size) { return SetSocketOption(SO_SNDBUF, size); }

Candidate NiceP2PChannel::ToCandidate(const NiceCandidate* nice, bool local) const {
  Candidate candidate;
  candidate.name = name_;
  char address[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&nice->addr, address);
  candidate.address.address = address;
  candidate.address.port = static_cast<uint16_t>(nice_address_get_port(&nice->addr));
  candidate.type = TypeName(nice->type);
  // A check can arrive before the candidate it comes from was signalled; libnice then
  // names the sender peer-reflexive. Once signalled, the peer's own word for it counts.
  if (!local && nice->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) {
    // If the peer signalled this endpoint as "local", the route says "local" instead of the "stun"
    // that TypeName gives for peer-reflexive.
    for (const Candidate& known : remote_candidates_) {
      if (known.address == candidate.address) candidate.type = known.type;
    }
  }
  candidate.protocol = "udp";
  // Only local candidates carry credentials, because the peer needs them for its checks; a remote
  // one is returned with both fields empty.
  if (local) {
    candidate.username = ufrag_;
    candidate.password = password_;
  }
  candidate.preference = PriorityToPreference(nice->priority);
  candidate.generation = 0;
  return candidate;
}

void NiceP2PChannel::OnNewCandidate(NiceCandidate* candidate) {
  if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP) return;
  if (!config_.nat_traversal && candidate->type != NICE_CANDIDATE_TYPE_HOST) return;
  // A candidate found while no observer is set is dropped, not queued, so the observer must be set
  // before Connect.
  if (transport_observer_) transport_observer_->OnCandidateReady(ToCandidate(candidate, true));
}

void NiceP2PChannel::OnSelectedPair(NiceCandidate* local, NiceCandidate* remote) {
  if (transport_observer_) {
    // The observer takes the remote end first, the reverse of libnice's order.
    transport_observer_->OnRouteChange(ToCandidate(remote, false), ToCandidate(local, true));
  }
}

void NiceP2PChannel::OnComponentState(unsigned state) {
  if (failed_) return;
  if (state == NICE_COMPONENT_STATE_FAILED) {
    LOG(WARNING) << "No route to the peer for channel " << name_ << " ("
                 << (ever_writable_ ? "the route was lost" : "connectivity checks failed") << ")";
    Fail(ever_writable_ ? net::ERR_TIMED_OUT : net::ERR_ADDRESS_UNREACHABLE);
    return;
  }
  // Moving between connected and ready is no change for the observer. Falling back to another
  // state clears writable_ but not ever_writable_, so the silence limit then applies, not the
  // connect timeout.
  bool writable = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
  if (writable == writable_) return;
  writable_ = writable;
  if (writable_ && !ever_writable_) {
    ever_writable_ = true;
    received_since_tick_ = true;  // the checks that made it writable were answered
  }
  // The observer call comes last, so nothing here touches the channel after outside code has run.
  if (socket_observer_) socket_observer_->OnWritableState(writable_);
}

// Any packet counts as a sign of life, keep-alives included, but those stop here. A single byte of
// another value is still passed on.
void NiceP2PChannel::OnReceive(const char* data, size_t size) {
  if (failed_) return;
  received_since_tick_ = true;
  if (size == 1 && data[0] == kKeepAlive) return;
  if (socket_observer_) socket_observer_->OnReadPacket(data, size);
}

// Before the first connection this adds up waiting time, afterwards silence. With the defaults, a
// last packet at 0.2 s is noted by the tick at 1 s; the ticks from 2 s to 11 s then add 10000 ms,
// and the channel fails at 11 s.
void NiceP2PChannel::OnLivenessTick() {
  const int interval = config_.keepalive_interval_ms;
  if (!ever_writable_) {
    unconnected_ms_ += interval;
    if (unconnected_ms_ >= config_.connect_timeout_ms) {
      LOG(WARNING) << "Channel " << name_ << " found no route to the peer within "
                   << config_.connect_timeout_ms << " ms";
      Fail(net::ERR_ADDRESS_UNREACHABLE);
    }
    return;
  }
  if (received_since_tick_) {
    silent_ms_ = 0;
  } else {
    silent_ms_ += interval;
  }
  received_since_tick_ = false;
  if (silent_ms_ >= config_.liveness_timeout_ms) {
    LOG(WARNING) << "Channel " << name_ << " heard nothing from the peer for " << silent_ms_
                 << " ms; the peer or the path is gone";
    Fail(net::ERR_TIMED_OUT);
    // Fail may have led an observer to destroy this channel, so nothing may follow it.
    return;
  }
  // The result is ignored: a lost keep-alive matters only if the silence lasts for the whole
  // timeout.
  if (writable_) nice_agent_send(agent_, stream_id_, kComponentId, 1, &kKeepAlive);
}

// The first error wins. The flags change before any observer runs, so a SendPacket from inside the
// callback already gets -ENOTCONN.
void NiceP2PChannel::Fail(int error) {
  if (failed_) return;
  failed_ = true;
  writable_ = false;
  liveness_timer_.Stop();
  // The socket observer may tear down the stack above (and with it the transport, or
  // this channel): look again before each call.
  base::WeakPtr<NiceP2PChannel> self = weak_factory_.GetWeakPtr();
  // Kept in a local because the comparison after the call needs the observer that was actually
  // told, even if the member has changed since. Testing self first keeps the members from being
  // read once the channel is gone.
  Observer* socket_observer = socket_observer_;
  if (socket_observer) socket_observer->OnChannelFailed(error);
  if (self && transport_observer_ && transport_observer_ != socket_observer) {
    transport_observer_->OnChannelFailed(error);
  }
}

}  // namespace jingle_glue
