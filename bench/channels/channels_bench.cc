// Channel set-up and throughput on loopback with the real stack: session negotiation,
// SPAKE2, ICE (libnice), PseudoTCP and TLS + HMAC. Signalling is relayed in memory, so
// the open time excludes the XMPP server's own latency.
//
//   BM_SessionOpen       session-initiate until the host's connection reports all three
//                        channels open (manual time, per session)
//   BM_ChannelThroughput bulk bytes through one authenticated channel (bytes per second)
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "bench/support/loopback_session.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "net/net_errors.h"

namespace duvazedi {
namespace {

using protocol::test::HostCredentials;

void BM_SessionOpen(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  HostCredentials::Get();  // made before the timing starts
  for (auto _ : state) {
    protocol::RecordingVideoStub video;  // the client's end: takes every packet at once
    video.set_keep_packets(false);
    LoopbackSession session(&video);
    auto start = std::chrono::steady_clock::now();
    session.Connect();
    if (!base::RunLoopUntil([&] { return session.opened() || session.failed(); }) ||
        session.failed()) {
      state.SkipWithError("session did not open");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    loop.RunUntilIdle();
  }
}
BENCHMARK(BM_SessionOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One channel: two transports and the TLS + HMAC authenticator, then bulk bytes.
class ChannelPair : public protocol::Transport::EventHandler {
 public:
  void OnTransportCandidate(protocol::Transport* from, const jingle_glue::Candidate& c) override {
    protocol::Transport* to = from == host_ ? client_ : host_;
    base::MessageLoop::current()->PostTask("ChannelPair",
                                           base::Closure([to, c] { to->AddRemoteCandidate(c); }));
  }
  void OnTransportRouteChange(protocol::Transport*, const protocol::TransportRoute&) override {}
  void OnTransportDeleted(protocol::Transport*) override {}

  bool Connect(base::MessageLoop& loop) {
    host_factory_ = std::make_unique<protocol::LibjingleTransportFactory>(
        protocol::LoopbackTransportOptions(false));
    client_factory_ = std::make_unique<protocol::LibjingleTransportFactory>(
        protocol::LoopbackTransportOptions(true));
    auto host = host_factory_->CreateStreamTransport();
    auto client = client_factory_->CreateStreamTransport();
    host_ = host.release();  // each deletes itself with the socket it delivers
    client_ = client.release();
    protocol::TransportConfig config;
    host_->Initialize("video", config, this,
                      protocol::SslHmacChannelAuthenticator::CreateForHost(
                          HostCredentials::Get().cert, HostCredentials::Get().key->key(), "key"));
    client_->Initialize(
        "video", config, this,
        protocol::SslHmacChannelAuthenticator::CreateForClient(HostCredentials::Get().cert, "key"));
    bool host_done = false, client_done = false;
    static_cast<protocol::StreamTransport*>(host_)->Connect(
        protocol::StreamTransport::ConnectedCallback([&](std::unique_ptr<net::StreamSocket> s) {
          host_socket = std::move(s);
          host_done = true;
        }));
    static_cast<protocol::StreamTransport*>(client_)->Connect(
        protocol::StreamTransport::ConnectedCallback([&](std::unique_ptr<net::StreamSocket> s) {
          client_socket = std::move(s);
          client_done = true;
        }));
    return base::RunLoopUntil([&] { return host_done && client_done; }) && host_socket &&
           client_socket;
  }

  std::unique_ptr<net::StreamSocket> host_socket, client_socket;

 private:
  std::unique_ptr<protocol::LibjingleTransportFactory> host_factory_, client_factory_;
  protocol::Transport* host_ = nullptr;
  protocol::Transport* client_ = nullptr;
};

void BM_ChannelThroughput(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  ChannelPair pair;
  if (!pair.Connect(loop)) {
    state.SkipWithError("channel did not connect");
    return;
  }
  const size_t kBytes = 16 << 20;
  const std::string chunk(64 * 1024, 'x');
  // One reader for the whole run: a read is always outstanding once it has started.
  size_t received = 0;
  scoped_refptr<net::IOBuffer> read_buffer = base::MakeRefCounted<net::IOBuffer>(65536);
  std::function<void()> read_more = [&] {
    for (;;) {
      int r =
          pair.client_socket->Read(read_buffer.get(), 65536, net::CompletionCallback([&](int res) {
                                     if (res > 0) {
                                       received += static_cast<size_t>(res);
                                       read_more();
                                     }
                                   }));
      if (r <= 0) return;
      received += static_cast<size_t>(r);
    }
  };
  read_more();
  size_t target = 0;
  for (auto _ : state) {
    target += kBytes;
    size_t sent = 0;
    bool write_pending = false;
    std::function<void()> write_more = [&] {
      while (sent < kBytes) {
        auto buffer = base::MakeRefCounted<net::StringIOBuffer>(chunk);
        int r = pair.host_socket->Write(buffer.get(), static_cast<int>(chunk.size()),
                                        net::CompletionCallback([&](int res) {
                                          write_pending = false;
                                          if (res > 0) {
                                            sent += static_cast<size_t>(res);
                                            write_more();
                                          }
                                        }));
        if (r == net::ERR_IO_PENDING) write_pending = true;
        if (r <= 0) return;
        sent += static_cast<size_t>(r);
      }
    };
    write_more();
    if (!base::RunLoopUntil([&] { return received >= target && !write_pending; })) {
      state.SkipWithError("transfer stalled");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
  pair.host_socket.reset();
  pair.client_socket.reset();
  loop.RunUntilIdle();
}
// Wall time: the transfer runs on this thread's loop but also waits on the kernel and the
// peer, so this thread's CPU time would overstate the rate.
BENCHMARK(BM_ChannelThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace duvazedi

BENCHMARK_MAIN();
