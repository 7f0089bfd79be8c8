#include "duvazedi/protocol/transport/libjingle_transport_factory.h"

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "net/host_port.h"
#include "net/net_errors.h"
#include "p2p/nice/nice_p2p_channel.h"
#include "p2p/nice/pseudotcp_adapter.h"
#include "p2p/transport_channel_socket_adapter.h"

namespace duvazedi {
namespace protocol {
namespace {

// PseudoTCP buffers sized for screen updates.
constexpr int kTcpSendBufferSize = 256 * 1024 + 30 * 1024;
constexpr int kTcpReceiveBufferSize = 256 * 1024;
constexpr int kTcpAckDelayMilliseconds = 10;
// Room in the datagram socket for more than a full PseudoTCP window of segments: each
// datagram costs the kernel about twice its payload, so the default buffer holds well
// under one window and a read that comes late drops segments, which the stream then
// takes seconds to recover (its retransmission timer backs off).
constexpr int kSocketReceiveBufferSize = 1024 * 1024;
// The system may grant less (its limit is often 208 KB, counted twice); the stream's
// window then shrinks to what the socket holds, less room for a few other datagrams
// (the opening's copies, keep-alives, checks). Losing a window's tail costs more than a
// smaller window: the stream repairs one lost segment per retransmission timeout.
constexpr int kSocketOtherDatagramsRoom = 16 * 1280;
constexpr int kTcpMinReceiveBufferSize = 32 * 1024;

// The PseudoTCP receive window a datagram socket granted |granted| bytes can hold; each
// datagram costs the kernel about twice its payload.
int StreamReceiveWindow(int granted) {
  if (granted <= 0) return kTcpReceiveBufferSize;
  return std::clamp(granted / 2 - kSocketOtherDatagramsRoom, kTcpMinReceiveBufferSize,
                    kTcpReceiveBufferSize);
}

bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
  int value = 0;
  if (!net::ParseHostPort(text, host, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The route is what the packets cross: through a relay when either end of the pair is a
// relayed address, through a NAT (found by STUN, or learnt from the peer's checks) when
// either end is a reflexive one, else direct. Going by the remote end alone would call a
// route "stun" on the side whose own end is the relay. Anything unexpected is reported as
// direct rather than dropped.
TransportRoute::RouteType RouteTypeFromCandidates(const std::string& remote,
                                                  const std::string& local) {
  if (remote == "relay" || local == "relay") return TransportRoute::RELAY;
  if (remote == "stun" || local == "stun") return TransportRoute::STUN;
  return TransportRoute::DIRECT;
}

// Libnice objects may still have their signals on the stack: delete them from a task.
void DeleteChannelSoon(std::unique_ptr<jingle_glue::NiceP2PChannel> channel, const char* name) {
  if (!channel) return;
  channel->SetTransportObserver(nullptr);
  base::MessageLoop::current()->PostTask(name, [doomed = std::move(channel)] {});
}

class LibjingleStreamTransport : public StreamTransport, public jingle_glue::P2PChannel::Observer {
 public:
  LibjingleStreamTransport(GMainContext* context, LibjingleTransportFactory::Options options)
      : context_(context), options_(std::move(options)) {}

  ~LibjingleStreamTransport() override {
    if (event_handler_) event_handler_->OnTransportDeleted(this);
    DeleteChannelSoon(std::move(channel_),
                      "duvazedi::protocol::LibjingleStreamTransport::~LibjingleStreamTransport");
  }

  void Initialize(const std::string& name, const TransportConfig& config,
                  EventHandler* event_handler,
                  std::unique_ptr<ChannelAuthenticator> authenticator) override {
    CHECK(!name.empty());
    CHECK(event_handler);
    name_ = name;
    config_ = config;
    event_handler_ = event_handler;
    authenticator_ = std::move(authenticator);
  }

  void AddRemoteCandidate(const jingle_glue::Candidate& candidate) override {
    // After a failed connection the channel is gone; late candidates are dropped.
    if (channel_) channel_->AddRemoteCandidate(candidate);
  }

  const std::string& name() const override { return name_; }
  bool is_connected() const override { return callback_.is_null(); }

  void Connect(const ConnectedCallback& callback) override {
    callback_ = callback;
    connect_start_ = base::TimeTicks::Now();

    jingle_glue::NiceChannelConfig nice_config;
    nice_config.controlling = options_.controlling;
    nice_config.local_addresses = options_.local_addresses;
    if (options_.on_datagram_sent) {
      nice_config.on_datagram_sent = [count = options_.on_datagram_sent,
                                      name = name_](size_t bytes) { count(name, bytes); };
    }
    nice_config.nat_traversal =
        config_.nat_traversal_mode == TransportConfig::NAT_TRAVERSAL_ENABLED;
    if (nice_config.nat_traversal) {
      // A TURN server's allocation also tells the reflexive address; asking the same
      // server again on the same socket only crosses transactions.
      const bool stun_is_relay =
          !config_.relay_server.empty() && config_.stun_server == config_.relay_server;
      if (!config_.stun_server.empty() && !stun_is_relay &&
          !SplitHostPort(config_.stun_server, &nice_config.stun_server, &nice_config.stun_port)) {
        LOG(WARNING) << "Ignoring STUN server " << config_.stun_server;
      }
      if (!config_.relay_server.empty()) {
        // The relay-information answer names relay hosts without a port: TURN's own then.
        std::string relay = config_.relay_server;
        if (relay.find(':') == std::string::npos) relay += ":3478";
        if (SplitHostPort(relay, &nice_config.relay_server, &nice_config.relay_port)) {
          const bool temporary = !config_.relay_username.empty();
          nice_config.relay_username = temporary ? config_.relay_username : config_.relay_token;
          nice_config.relay_password = temporary ? config_.relay_password : config_.relay_token;
        } else {
          LOG(WARNING) << "Ignoring relay server " << config_.relay_server;
        }
      }
    }
    if (config_.max_port >= config_.min_port) {
      nice_config.min_port = config_.min_port;
      nice_config.max_port = config_.max_port;
    }

    channel_ = std::make_unique<jingle_glue::NiceP2PChannel>(context_, name_, nice_config);
    channel_->SetTransportObserver(this);

    auto adapter = std::make_unique<jingle_glue::TransportChannelSocketAdapter>(channel_.get());
    adapter->SetOnDestroyedCallback(
        base::Bind(&LibjingleStreamTransport::OnChannelDestroyed, weak_factory_.GetWeakPtr()));

    pseudotcp_ = std::make_unique<jingle_glue::PseudoTcpAdapter>(std::move(adapter));
    pseudotcp_->SetSendBufferSize(kTcpSendBufferSize);
    pseudotcp_->SetReceiveBufferSize(kTcpReceiveBufferSize);
    pseudotcp_->SetNoDelay(true);
    pseudotcp_->SetAckDelay(kTcpAckDelayMilliseconds);

    channel_->Connect();
    // The sockets exist once the channel gathers its candidates. The window is set before
    // the stream connects: the connect carries its scale.
    if (!channel_->SetReceiveBufferSize(kSocketReceiveBufferSize)) {
      LOG(WARNING) << "Cannot set the receive buffer of the " << name_ << " channel";
    }
    const int window = StreamReceiveWindow(channel_->GetReceiveBufferSize());
    if (window < kTcpReceiveBufferSize) {
      LOG(INFO) << "The " << name_ << " channel's socket holds a " << window / 1024 << " KB window";
    }
    pseudotcp_->SetReceiveBufferSize(window);

    int result = pseudotcp_->Connect(
        base::Bind(&LibjingleStreamTransport::OnPseudoTcpConnected, weak_factory_.GetWeakPtr()));
    if (result != net::ERR_IO_PENDING) OnPseudoTcpConnected(result);
  }

 private:
  // P2PChannel::Observer:
  void OnCandidateReady(const jingle_glue::Candidate& candidate) override {
    event_handler_->OnTransportCandidate(this, candidate);
  }

  void OnRouteChange(const jingle_glue::Candidate& remote,
                     const jingle_glue::Candidate& local) override {
    TransportRoute route;
    route.type = RouteTypeFromCandidates(remote.type, local.type);
    route.remote_address = remote.address;
    route.local_address = local.address;
    event_handler_->OnTransportRouteChange(this, route);
  }

  void OnPseudoTcpConnected(int result) {
    if (result != net::OK) {
      LOG(WARNING) << "The " << name_
                   << " channel's stream did not connect: " << net::ErrorToString(result);
      NotifyConnectFailed();
      return;
    }
    LOG(INFO) << "The " << name_ << " channel's stream is up after "
              << (base::TimeTicks::Now() - connect_start_).InMilliseconds() << " ms";
    authenticator_->SecureAndAuthenticate(
        std::move(pseudotcp_),
        base::Bind(&LibjingleStreamTransport::OnAuthenticationDone, weak_factory_.GetWeakPtr()));
  }

  void OnAuthenticationDone(int error, std::unique_ptr<net::StreamSocket> socket) {
    if (error != net::OK) {
      LOG(WARNING) << "The " << name_
                   << " channel was not authenticated: " << net::ErrorToString(error);
      NotifyConnectFailed();
      return;
    }
    LOG(INFO) << "The " << name_ << " channel is authenticated after "
              << (base::TimeTicks::Now() - connect_start_).InMilliseconds() << " ms";
    delivered_ = true;
    ConnectedCallback callback = callback_;
    callback_.Reset();
    callback.Run(std::move(socket));
  }

  void NotifyConnectFailed() {
    pseudotcp_.reset();
    DeleteChannelSoon(std::move(channel_),
                      "duvazedi::protocol::LibjingleStreamTransport::NotifyConnectFailed");
    authenticator_.reset();
    ConnectedCallback callback = callback_;
    callback_.Reset();
    if (!callback.is_null()) callback.Run(nullptr);
  }

  // The delivered socket stack is gone: the transport has nothing left to serve.
  void OnChannelDestroyed() {
    if (delivered_) delete this;
  }

  GMainContext* context_;
  const LibjingleTransportFactory::Options options_;
  std::string name_;
  TransportConfig config_;
  EventHandler* event_handler_ = nullptr;
  ConnectedCallback callback_;
  bool delivered_ = false;
  base::TimeTicks connect_start_;
  std::unique_ptr<ChannelAuthenticator> authenticator_;
  std::unique_ptr<jingle_glue::NiceP2PChannel> channel_;
  std::unique_ptr<jingle_glue::PseudoTcpAdapter> pseudotcp_;
  base::WeakPtrFactory<LibjingleStreamTransport> weak_factory_{this};
};

}  // namespace

std::string TransportRoute::GetTypeString(RouteType type) {
  switch (type) {
    case DIRECT:
      return "direct";
    case STUN:
      return "stun";
    case RELAY:
      return "relay";
  }
  NOTREACHED();
  return std::string();
}

LibjingleTransportFactory::LibjingleTransportFactory() : LibjingleTransportFactory(Options()) {}

LibjingleTransportFactory::LibjingleTransportFactory(Options options)
    : context_(base::MessageLoop::current() ? base::MessageLoop::current()->glib_context()
                                            : nullptr),
      options_(std::move(options)) {
  CHECK(context_);  // Transports need a thread that runs a GLib context.
}

LibjingleTransportFactory::~LibjingleTransportFactory() = default;

std::unique_ptr<StreamTransport> LibjingleTransportFactory::CreateStreamTransport() {
  return std::make_unique<LibjingleStreamTransport>(context_, options_);
}

std::unique_ptr<DatagramTransport> LibjingleTransportFactory::CreateDatagramTransport() {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return nullptr;
}

}  // namespace protocol
}  // namespace duvazedi
