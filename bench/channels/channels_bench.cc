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
#include "base/timer.h"
#include "crypto/rsa_private_key.h"
#include "crypto/rsa_signature.h"
#include "crypto/self_signed_cert.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "net/net_errors.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace {

using protocol::ConnectionToClient;
using protocol::ConnectionToHost;
using protocol::Session;

const char kAccessCode[] = "246813579135";

struct HostCredentials {
  std::unique_ptr<crypto::RSAPrivateKey> key;
  std::string cert;
};

const HostCredentials& Credentials() {
  static HostCredentials* credentials = [] {
    auto* c = new HostCredentials;
    c->key = crypto::RSAPrivateKey::Create(2048);
    CHECK(crypto::CreateSelfSignedCert(*c->key, crypto::SignatureHash::kSha256, "zevodederi", 86400,
                                       &c->cert));
    return c;
  }();
  return *credentials;
}

protocol::LibjingleTransportFactory::Options Loopback(bool controlling) {
  protocol::LibjingleTransportFactory::Options options;
  options.controlling = controlling;
  options.local_addresses = {"127.0.0.1"};
  return options;
}

// Delivers what one side sends to the other, stamped with the sender's JID as a server
// would, from a posted task.
class RelaySignalStrategy : public FakeSignalStrategy {
 public:
  explicit RelaySignalStrategy(const std::string& jid) : FakeSignalStrategy(jid), jid_(jid) {}
  void set_peer(RelaySignalStrategy* peer) { peer_ = peer; }
  bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) override {
    stanza->SetAttr(xmpp::kQnFrom, jid_);
    std::shared_ptr<xmpp::XmlElement> shared(std::move(stanza));
    RelaySignalStrategy* peer = peer_;
    base::MessageLoop::current()->PostTask(
        "RelaySignalStrategy", base::Closure([peer, shared] { peer->Deliver(*shared); }));
    return true;
  }

 private:
  std::string jid_;
  RelaySignalStrategy* peer_ = nullptr;
};

class Endpoints : public protocol::SessionManager::Listener,
                  public ConnectionToClient::EventHandler,
                  public ConnectionToHost::EventHandler,
                  public protocol::VideoStub {
 public:
  Endpoints() {
    host_signal_.set_peer(&client_signal_);
    client_signal_.set_peer(&host_signal_);
    host_manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(Loopback(false)));
    host_manager_->Init(&host_signal_, this, protocol::NetworkSettings());
    host_manager_->set_authenticator_factory(
        std::make_unique<protocol::It2MeHostAuthenticatorFactory>(Credentials().cert,
                                                                  *Credentials().key, kAccessCode));
    client_manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(Loopback(true)));
    client_manager_->Init(&client_signal_, nullptr, protocol::NetworkSettings());
  }
  ~Endpoints() override {
    client_connection_.reset();
    host_connection_.reset();
    client_manager_->Close();
    host_manager_->Close();
  }

  void Connect() {
    auto session = client_manager_->Connect(
        host_signal_.GetLocalJid(),
        protocol::NegotiatingAuthenticator::CreateForClient(
            "tag", kAccessCode,
            {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
        protocol::CandidateSessionConfig::CreateDefault(),
        Session::StateChangeCallback([](Session::State) {}));
    client_connection_ = std::make_unique<ConnectionToHost>(std::move(session), this, this);
  }

  bool opened() const { return host_opened_ && client_opened_; }
  bool failed() const { return failed_; }

  void OnSessionManagerReady() override {}
  void OnIncomingSession(Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    protocol::SessionConfig config;
    if (!protocol::CandidateSessionConfig::CreateDefault()->Select(session->candidate_config(),
                                                                   &config)) {
      return;
    }
    session->set_config(config);
    host_connection_ = std::make_unique<ConnectionToClient>(session);
    host_connection_->SetEventHandler(this);
    *response = protocol::SessionManager::ACCEPT;
  }
  void OnConnectionOpened(ConnectionToClient*) override { host_opened_ = true; }
  void OnConnectionClosed(ConnectionToClient*) override {}
  void OnConnectionFailed(ConnectionToClient*, protocol::ErrorCode) override { failed_ = true; }
  void OnSequenceNumberUpdated(ConnectionToClient*, int64_t) override {}
  void OnRouteChange(ConnectionToClient*, const std::string&,
                     const protocol::TransportRoute&) override {}
  void OnConnectionOpened(ConnectionToHost*) override { client_opened_ = true; }
  void OnConnectionClosed(ConnectionToHost*) override {}
  void OnConnectionFailed(ConnectionToHost*, protocol::ErrorCode) override { failed_ = true; }
  void ProcessVideoPacket(VideoPacket*, const base::Closure& done) override { done.Run(); }
  int GetPendingPackets() override { return 0; }

 private:
  RelaySignalStrategy host_signal_{"host@example.com/zevodederi"};
  RelaySignalStrategy client_signal_{"helper@example.com/client"};
  std::unique_ptr<protocol::JingleSessionManager> host_manager_, client_manager_;
  std::unique_ptr<ConnectionToClient> host_connection_;
  std::unique_ptr<ConnectionToHost> client_connection_;
  bool host_opened_ = false, client_opened_ = false, failed_ = false;
};

void BM_SessionOpen(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  Credentials();
  for (auto _ : state) {
    Endpoints endpoints;
    auto start = std::chrono::steady_clock::now();
    endpoints.Connect();
    if (!base::RunLoopUntil([&] { return endpoints.opened() || endpoints.failed(); }) ||
        endpoints.failed()) {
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
    host_factory_ = std::make_unique<protocol::LibjingleTransportFactory>(Loopback(false));
    client_factory_ = std::make_unique<protocol::LibjingleTransportFactory>(Loopback(true));
    auto host = host_factory_->CreateStreamTransport();
    auto client = client_factory_->CreateStreamTransport();
    host_ = host.release();  // each deletes itself with the socket it delivers
    client_ = client.release();
    protocol::TransportConfig config;
    host_->Initialize("video", config, this,
                      protocol::SslHmacChannelAuthenticator::CreateForHost(
                          Credentials().cert, Credentials().key->key(), "key"));
    client_->Initialize(
        "video", config, this,
        protocol::SslHmacChannelAuthenticator::CreateForClient(Credentials().cert, "key"));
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
BENCHMARK(BM_ChannelThroughput)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace duvazedi

BENCHMARK_MAIN();
