// Two stream transports on real libnice agents over loopback, secured by the real TLS +
// HMAC channel authenticator: the full socket stack a session channel uses.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/timer.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "net/net_errors.h"
#include "net/testing/ssl_test_util.h"

namespace duvazedi {
namespace protocol {
namespace {

// Datagrams the system dropped for want of room at the loopback UDP socket bound to |port|
// (the "drops" column of /proc/net/udp); -1 when no such socket is listed.
long DatagramDrops(int port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned address = 0, local_port = 0;
    if (sscanf(line.c_str(), " %*d: %8X:%X", &address, &local_port) != 2) continue;
    if (static_cast<int>(local_port) != port) continue;
    const size_t last = line.find_last_not_of(' ');
    const size_t start = line.find_last_of(' ', last);
    return std::stol(line.substr(start + 1, last - start));
  }
  return -1;
}

// Reads or writes through |io| until |total| bytes are done, going on from the callback
// whenever the socket makes it wait.
struct ByteStream {
  std::function<int(const net::CompletionCallback&)> io;
  int total = 0;
  int done = 0;

  void Run() {
    while (done < total) {
      const int result = io(net::CompletionCallback([this](int r) {
        ASSERT_GT(r, 0);
        done += r;
        Run();
      }));
      if (result == net::ERR_IO_PENDING) return;
      ASSERT_GT(result, 0);
      done += result;
    }
  }
};

class Forwarder : public Transport::EventHandler {
 public:
  void set_peer(Transport* peer) { peer_ = peer; }
  void OnTransportCandidate(Transport*, const jingle_glue::Candidate& candidate) override {
    Transport** peer = &peer_;
    base::MessageLoop::current()->PostTask("Forwarder", base::Closure([peer, candidate] {
                                             if (*peer) (*peer)->AddRemoteCandidate(candidate);
                                           }));
  }
  void OnTransportRouteChange(Transport*, const TransportRoute& route) override {
    routes.push_back(route);
  }
  void OnTransportDeleted(Transport*) override { ++deleted; }

  std::vector<TransportRoute> routes;
  int deleted = 0;
  Transport* peer_ = nullptr;
};

class LibjingleTransportTest : public ::testing::Test {
 protected:
  LibjingleTransportTest() : loop_(base::MessageLoop::TYPE_GLIB) {
    net::test::CertificateOptions options;
    credentials_ = net::test::MakeCertificate(options);
    host_factory_ = std::make_unique<LibjingleTransportFactory>(LoopbackTransportOptions(false));
    client_factory_ = std::make_unique<LibjingleTransportFactory>(LoopbackTransportOptions(true));
  }

  ~LibjingleTransportTest() override {
    host_forwarder_.set_peer(nullptr);
    client_forwarder_.set_peer(nullptr);
    // A transport that delivered its socket deletes itself with that socket.
    host_socket_.reset();
    client_socket_.reset();
    if (!host_forwarder_.deleted) delete host_;
    if (!client_forwarder_.deleted) delete client_;
    loop_.RunUntilIdle();
  }

  // Connects a host and a client transport whose authenticators use the given keys.
  void Connect(const std::string& host_key, const std::string& client_key) {
    host_ = host_factory_->CreateStreamTransport().release();
    client_ = client_factory_->CreateStreamTransport().release();
    host_forwarder_.set_peer(client_);
    client_forwarder_.set_peer(host_);
    TransportConfig config;
    host_->Initialize("control", config, &host_forwarder_,
                      SslHmacChannelAuthenticator::CreateForHost(credentials_.der,
                                                                 credentials_.key.get(), host_key));
    client_->Initialize("control", config, &client_forwarder_,
                        SslHmacChannelAuthenticator::CreateForClient(credentials_.der, client_key));
    static_cast<StreamTransport*>(host_)->Connect(
        StreamTransport::ConnectedCallback([this](std::unique_ptr<net::StreamSocket> socket) {
          host_done_ = true;
          host_socket_ = std::move(socket);
        }));
    static_cast<StreamTransport*>(client_)->Connect(
        StreamTransport::ConnectedCallback([this](std::unique_ptr<net::StreamSocket> socket) {
          client_done_ = true;
          client_socket_ = std::move(socket);
        }));
    ASSERT_TRUE(base::RunLoopUntil([&] { return host_done_ && client_done_; }));
  }

  base::MessageLoop loop_;
  net::test::TestCredentials credentials_;
  std::unique_ptr<LibjingleTransportFactory> host_factory_, client_factory_;
  Forwarder host_forwarder_, client_forwarder_;
  Transport* host_ = nullptr;
  Transport* client_ = nullptr;
  bool host_done_ = false, client_done_ = false;
  std::unique_ptr<net::StreamSocket> host_socket_, client_socket_;
};

TEST_F(LibjingleTransportTest, ChannelConnectsAuthenticatesAndCarriesData) {
  Connect("shared secret", "shared secret");
  ASSERT_TRUE(host_socket_);
  ASSERT_TRUE(client_socket_);
  EXPECT_TRUE(host_->is_connected());
  ASSERT_FALSE(client_forwarder_.routes.empty());
  EXPECT_EQ(TransportRoute::DIRECT, client_forwarder_.routes.back().type);
  EXPECT_EQ("127.0.0.1", client_forwarder_.routes.back().remote_address.address);

  auto message = base::MakeRefCounted<net::StringIOBuffer>("hello over ICE");
  int written = client_socket_->Write(message.get(), 14, net::CompletionCallback([](int) {}));
  ASSERT_TRUE(written == 14 || written == net::ERR_IO_PENDING);
  auto buffer = base::MakeRefCounted<net::IOBuffer>(64);
  int read =
      host_socket_->Read(buffer.get(), 64, net::CompletionCallback([&](int r) { read = r; }));
  if (read == net::ERR_IO_PENDING) {
    ASSERT_TRUE(base::RunLoopUntil([&] { return read != net::ERR_IO_PENDING; }));
  }
  ASSERT_EQ(14, read);
  EXPECT_EQ("hello over ICE", std::string(buffer->data(), 14));
}

TEST_F(LibjingleTransportTest, MismatchedKeysFailBothEnds) {
  Connect("one secret", "another secret");
  EXPECT_FALSE(host_socket_);
  EXPECT_FALSE(client_socket_);
  // A candidate after the failure must not reach the deleted channel.
  jingle_glue::Candidate late;
  late.name = "control";
  host_->AddRemoteCandidate(late);
}

// The transport lives exactly as long as the socket stack it delivered.
TEST_F(LibjingleTransportTest, DestroyingDeliveredSocketDeletesTransport) {
  Connect("k", "k");
  ASSERT_TRUE(host_socket_);
  host_socket_.reset();
  EXPECT_EQ(1, host_forwarder_.deleted);
  client_forwarder_.set_peer(nullptr);
}

// A screen update of a few megabytes goes through without loss on loopback: the stream
// sends up to a full window in one burst, and a datagram socket that cannot hold it loses
// a run of segments, which the stream repairs only one retransmission timeout (a second or
// more) at a time; a helper whose process was busy saw no picture for half a minute.
TEST_F(LibjingleTransportTest, MegabytesArriveWithoutDroppedDatagrams) {
  Connect("k", "k");
  ASSERT_TRUE(host_socket_);
  ASSERT_TRUE(client_socket_);
  ASSERT_FALSE(client_forwarder_.routes.empty());
  const int host_port = client_forwarder_.routes.back().remote_address.port;
  const long drops_before = DatagramDrops(host_port);
  ASSERT_GE(drops_before, 0) << "no UDP socket on port " << host_port;
  constexpr int kTotal = 4 * 1024 * 1024;
  constexpr int kChunk = 64 * 1024;
  auto chunk = base::MakeRefCounted<net::IOBuffer>(kChunk);
  for (int i = 0; i < kChunk; ++i) chunk->data()[i] = static_cast<char>(i * 7);
  auto buffer = base::MakeRefCounted<net::IOBuffer>(kChunk);
  ByteStream sending{[&](const net::CompletionCallback& done) {
                       return client_socket_->Write(chunk.get(), kChunk, done);
                     },
                     kTotal};
  ByteStream receiving{[&](const net::CompletionCallback& done) {
                         return host_socket_->Read(buffer.get(), kChunk, done);
                       },
                       kTotal};
  const base::TimeTicks start = base::TimeTicks::Now();
  sending.Run();
  receiving.Run();
  // Over loopback this takes well under a second; each lost run costs seconds.
  EXPECT_TRUE(
      base::RunLoopUntil([&] { return receiving.done >= kTotal; }, base::TimeDelta::FromSeconds(8)))
      << receiving.done << " of " << kTotal << " bytes";
  EXPECT_EQ(0, DatagramDrops(host_port) - drops_before);
  RecordProperty("transfer_ms", std::to_string((base::TimeTicks::Now() - start).InMilliseconds()));
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
