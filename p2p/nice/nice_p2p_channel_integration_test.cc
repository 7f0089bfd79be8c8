// Real libnice agents on loopback: candidates go from one channel to the other, ICE
// connects, and a PseudoTCP stream over the datagram adapters carries data both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/timer.h"
#include "net/net_errors.h"
#include "p2p/nice/nice_p2p_channel.h"
#include "p2p/nice/pseudotcp_adapter.h"
#include "p2p/transport_channel_socket_adapter.h"

namespace jingle_glue {
namespace {

// Forwards one channel's candidates to the other, as session signalling would.
class CandidateRelay : public P2PChannel::Observer {
 public:
  void set_peer(P2PChannel* peer) { peer_ = peer; }
  void OnCandidateReady(const Candidate& candidate) override {
    candidates.push_back(candidate);
    P2PChannel* peer = peer_;
    base::MessageLoop::current()->PostTask("CandidateRelay", base::Closure([peer, candidate] {
                                             peer->AddRemoteCandidate(candidate);
                                           }));
  }
  void OnRouteChange(const Candidate& remote, const Candidate& local) override {
    routes.push_back(remote.type + "->" + local.type);
  }
  std::vector<Candidate> candidates;
  std::vector<std::string> routes;

 private:
  P2PChannel* peer_ = nullptr;
};

class NiceChannelTest : public ::testing::Test {
 protected:
  NiceChannelTest() : loop_(base::MessageLoop::TYPE_GLIB) {}

  void CreateChannels(int liveness_timeout_ms = 10000) {
    NiceChannelConfig host_config;
    host_config.local_addresses = {"127.0.0.1"};
    host_config.keepalive_interval_ms = std::min(1000, liveness_timeout_ms / 5);
    host_config.liveness_timeout_ms = liveness_timeout_ms;
    NiceChannelConfig client_config = host_config;
    client_config.controlling = true;
    host_ = std::make_unique<NiceP2PChannel>(loop_.glib_context(), "video", host_config);
    client_ = std::make_unique<NiceP2PChannel>(loop_.glib_context(), "video", client_config);
    host_relay_.set_peer(client_.get());
    client_relay_.set_peer(host_.get());
    host_->SetTransportObserver(&host_relay_);
    client_->SetTransportObserver(&client_relay_);
  }

  base::MessageLoop loop_;
  CandidateRelay host_relay_, client_relay_;
  std::unique_ptr<NiceP2PChannel> host_, client_;
};

TEST_F(NiceChannelTest, HostCandidatesCarryTheChannelCredentials) {
  CreateChannels();
  host_->Connect();
  ASSERT_TRUE(base::RunLoopUntil([&] { return !host_relay_.candidates.empty(); }));
  for (const Candidate& c : host_relay_.candidates) {
    EXPECT_EQ("video", c.name);
    EXPECT_EQ("local", c.type);  // NAT traversal off: host candidates only
    EXPECT_EQ("udp", c.protocol);
    EXPECT_EQ(host_->ice_ufrag(), c.username);
    EXPECT_EQ(host_->ice_password(), c.password);
    EXPECT_GE(c.address.port, 1000);
  }
}

// The stack a transport builds over each channel: datagram adapter, then PseudoTCP.
std::unique_ptr<PseudoTcpAdapter> MakeStream(P2PChannel* channel) {
  auto stream =
      std::make_unique<PseudoTcpAdapter>(std::make_unique<TransportChannelSocketAdapter>(channel));
  stream->SetSendBufferSize(292864);
  stream->SetReceiveBufferSize(262144);
  stream->SetNoDelay(true);
  stream->SetAckDelay(10);
  return stream;
}

// Writes |payload| into |from| and reads it out of |to|; answers whether it came whole.
::testing::AssertionResult Transfer(PseudoTcpAdapter* from, PseudoTcpAdapter* to,
                                    const std::string& payload) {
  size_t written = 0;
  std::string received;
  std::function<void()> write_more = [&] {
    while (written < payload.size()) {
      size_t n = std::min<size_t>(32768, payload.size() - written);
      auto buf = base::MakeRefCounted<net::StringIOBuffer>(payload.substr(written, n));
      int r = from->Write(buf.get(), static_cast<int>(n), net::CompletionCallback([&](int res) {
                            if (res > 0) {
                              written += static_cast<size_t>(res);
                              write_more();
                            }
                          }));
      if (r <= 0) return;
      written += static_cast<size_t>(r);
    }
  };
  scoped_refptr<net::IOBuffer> read_buf;
  std::function<void()> read_more = [&] {
    for (;;) {
      read_buf = base::MakeRefCounted<net::IOBuffer>(16384);
      int r = to->Read(read_buf.get(), 16384, net::CompletionCallback([&](int res) {
                         if (res > 0) {
                           received.append(read_buf->data(), static_cast<size_t>(res));
                           read_more();
                         }
                       }));
      if (r <= 0) return;
      received.append(read_buf->data(), static_cast<size_t>(r));
    }
  };
  read_more();
  write_more();
  if (!base::RunLoopUntil([&] { return received.size() >= payload.size(); })) {
    return ::testing::AssertionFailure()
           << "received " << received.size() << " of " << payload.size();
  }
  if (received != payload) return ::testing::AssertionFailure() << "the bytes differ";
  return ::testing::AssertionSuccess();
}

std::string Pattern(size_t size) {
  std::string payload(size, '\0');
  std::mt19937 rng(3);
  for (char& c : payload) c = static_cast<char>(rng());
  return payload;
}

// Both ends' streams connect at once, before ICE has a route, as transports do.
::testing::AssertionResult ConnectStreams(PseudoTcpAdapter* host_tcp,
                                          PseudoTcpAdapter* client_tcp) {
  int host_connect = 1, client_connect = 1;
  if (host_tcp->Connect(net::CompletionCallback([&](int r) { host_connect = r; })) !=
          net::ERR_IO_PENDING ||
      client_tcp->Connect(net::CompletionCallback([&](int r) { client_connect = r; })) !=
          net::ERR_IO_PENDING) {
    return ::testing::AssertionFailure() << "a stream did not start connecting";
  }
  base::RunLoopUntil([&] { return host_connect != 1 && client_connect != 1; },
                     base::TimeDelta::FromSeconds(10));
  if (host_connect != net::OK || client_connect != net::OK) {
    return ::testing::AssertionFailure() << "host connect " << host_connect << ", client connect "
                                         << client_connect << " (1: still connecting)";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(NiceChannelTest, StreamOverIceOnLoopback) {
  CreateChannels();
  std::unique_ptr<PseudoTcpAdapter> host_tcp = MakeStream(host_.get());
  std::unique_ptr<PseudoTcpAdapter> client_tcp = MakeStream(client_.get());
  host_->Connect();
  client_->Connect();
  ASSERT_TRUE(ConnectStreams(host_tcp.get(), client_tcp.get()))
      << "host writable " << host_->writable() << " client writable " << client_->writable();
  ASSERT_FALSE(client_relay_.routes.empty());
  EXPECT_EQ("local->local", client_relay_.routes.back());
  EXPECT_TRUE(Transfer(client_tcp.get(), host_tcp.get(), Pattern(512 * 1024)));
}

// A channel whose first send fails, as one refused by a firewall rule (EPERM) or a full
// socket buffer does; otherwise the real channel.
class FirstSendFails : public P2PChannel {
 public:
  explicit FirstSendFails(P2PChannel* channel) : channel_(channel) {}
  void SetTransportObserver(Observer* observer) override {
    channel_->SetTransportObserver(observer);
  }
  void SetSocketObserver(Observer* observer) override { channel_->SetSocketObserver(observer); }
  void Connect() override { channel_->Connect(); }
  void AddRemoteCandidate(const Candidate& candidate) override {
    channel_->AddRemoteCandidate(candidate);
  }
  bool writable() const override { return channel_->writable(); }
  int SendPacket(const char* data, size_t size) override {
    if (!failed_ && channel_->writable()) {
      failed_ = true;
      return -EWOULDBLOCK;
    }
    return channel_->SendPacket(data, size);
  }
  bool SetReceiveBufferSize(int size) override { return channel_->SetReceiveBufferSize(size); }
  bool SetSendBufferSize(int size) override { return channel_->SetSendBufferSize(size); }

 private:
  P2PChannel* channel_;
  bool failed_ = false;
};

// The client's stream opening waits in its datagram adapter until ICE is writable, and
// that first send fails. The stream must still open on both ends and carry data: a lost
// opening is retransmitted like any lost segment.
TEST_F(NiceChannelTest, StreamOpensWhenTheFirstSendAfterConnectingFails) {
  CreateChannels();
  FirstSendFails flaky_client(client_.get());
  std::unique_ptr<PseudoTcpAdapter> host_tcp = MakeStream(host_.get());
  std::unique_ptr<PseudoTcpAdapter> client_tcp = MakeStream(&flaky_client);
  host_->Connect();
  client_->Connect();
  ASSERT_FALSE(client_->writable());
  ASSERT_TRUE(ConnectStreams(host_tcp.get(), client_tcp.get()));
  EXPECT_TRUE(Transfer(client_tcp.get(), host_tcp.get(), Pattern(64 * 1024)));
  EXPECT_TRUE(Transfer(host_tcp.get(), client_tcp.get(), Pattern(64 * 1024)));
}

// Records what a channel's socket observer hears.
class FailureRecorder : public P2PChannel::Observer {
 public:
  void OnChannelFailed(int error) override {
    ++failures;
    last_error = error;
  }
  int failures = 0;
  int last_error = 0;
};

// Keep-alives hold an idle channel up well past the silence bound; once the peer is gone
// the channel fails within the bound and the stream over it ends with the same error.
TEST_F(NiceChannelTest, IdleChannelStaysUpAndADeadPeerEndsTheStream) {
  constexpr int kTimeoutMs = 1000;
  CreateChannels(kTimeoutMs);
  FailureRecorder client_failures;
  auto host_adapter = std::make_unique<TransportChannelSocketAdapter>(host_.get());
  PseudoTcpAdapter host_tcp(std::move(host_adapter));
  client_->SetSocketObserver(&client_failures);
  host_->Connect();
  client_->Connect();
  int host_connect = 1;
  ASSERT_EQ(net::ERR_IO_PENDING,
            host_tcp.Connect(net::CompletionCallback([&](int r) { host_connect = r; })));
  ASSERT_TRUE(base::RunLoopUntil([&] { return host_->writable() && client_->writable(); }));

  // Idle for three bounds: nothing fails on either side.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(3 * kTimeoutMs));
  EXPECT_EQ(0, client_failures.failures);
  EXPECT_EQ(1, host_connect);  // the peer runs no stream: still connecting, not failed

  auto read_buf = base::MakeRefCounted<net::IOBuffer>(100);
  const base::TimeTicks gone = base::TimeTicks::Now();
  client_->SetSocketObserver(nullptr);
  client_.reset();
  ASSERT_TRUE(base::RunLoopUntil([&] { return host_connect != 1; }));
  const base::TimeDelta noticed = base::TimeTicks::Now() - gone;
  EXPECT_EQ(net::ERR_TIMED_OUT, host_connect);
  EXPECT_GE(noticed.InMilliseconds(), kTimeoutMs - 250);
  EXPECT_LE(noticed.InMilliseconds(), 2 * kTimeoutMs);
  // The stream stays failed.
  EXPECT_EQ(net::ERR_TIMED_OUT,
            host_tcp.Read(read_buf.get(), 100, net::CompletionCallback([](int) {})));
  EXPECT_FALSE(host_->writable());
}

// A channel whose peer never answers fails once the connect bound passes.
TEST_F(NiceChannelTest, NoRouteFailsWithinTheConnectBound) {
  NiceChannelConfig config;
  config.local_addresses = {"127.0.0.1"};
  config.controlling = true;
  config.keepalive_interval_ms = 100;
  config.connect_timeout_ms = 500;
  FailureRecorder failures;  // outlives the channel, which tells it of its end
  NiceP2PChannel channel(loop_.glib_context(), "event", config);
  channel.SetSocketObserver(&failures);
  channel.Connect();
  Candidate nowhere;
  nowhere.name = "event";
  nowhere.address = {"127.0.0.1", 9};  // discard: nobody answers checks there
  nowhere.type = "local";
  nowhere.protocol = "udp";
  nowhere.username = "abcd";
  nowhere.password = "abcdefghijklmnopqrstuv";
  nowhere.preference = 0.5f;
  channel.AddRemoteCandidate(nowhere);
  ASSERT_TRUE(
      base::RunLoopUntil([&] { return failures.failures > 0; }, base::TimeDelta::FromSeconds(10)));
  EXPECT_EQ(1, failures.failures);
  EXPECT_EQ(net::ERR_ADDRESS_UNREACHABLE, failures.last_error);
  EXPECT_EQ(-ENOTCONN, channel.SendPacket("x", 1));
}

}  // namespace
}  // namespace jingle_glue
