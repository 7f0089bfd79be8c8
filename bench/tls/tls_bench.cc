// Cost of securing a channel (TLS handshake with the host's RSA-2048 certificate plus the
// HMAC exchange) and of moving data through an established TLS socket, over an in-memory
// stream so that only the TLS work is measured.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "base/message_loop.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"

namespace {

using duvazedi::protocol::SslHmacChannelAuthenticator;
using duvazedi::protocol::test::HostCredentials;

// Authenticates one channel; returns both ends' TLS sockets.
std::pair<std::unique_ptr<net::StreamSocket>, std::unique_ptr<net::StreamSocket>>
AuthenticateChannel(base::MessageLoop* loop) {
  const HostCredentials& host = HostCredentials::Get();
  auto [a, b] = net::InMemoryStreamSocket::CreatePair();
  auto host_auth = SslHmacChannelAuthenticator::CreateForHost(host.cert, host.key->key(), "k");
  auto client_auth = SslHmacChannelAuthenticator::CreateForClient(host.cert, "k");
  std::unique_ptr<net::StreamSocket> host_socket, client_socket;
  host_auth->SecureAndAuthenticate(std::move(a), [&](int rv, std::unique_ptr<net::StreamSocket> s) {
    host_socket = std::move(s);
  });
  client_auth->SecureAndAuthenticate(
      std::move(b),
      [&](int rv, std::unique_ptr<net::StreamSocket> s) { client_socket = std::move(s); });
  loop->RunUntilIdle();
  if (!host_socket || !client_socket) std::abort();
  return {std::move(host_socket), std::move(client_socket)};
}

void BM_ChannelAuthentication(benchmark::State& state) {
  base::MessageLoop loop;
  // Called ahead of the timed loop so that any set-up done on first use is not charged to the
  // first iteration.
  HostCredentials::Get();
  for (auto _ : state) benchmark::DoNotOptimize(AuthenticateChannel(&loop));
}
BENCHMARK(BM_ChannelAuthentication)->Unit(benchmark::kMillisecond);

// Host to client, the direction video takes.
void BM_TlsThroughput(benchmark::State& state) {
  base::MessageLoop loop;
  auto [host, client] = AuthenticateChannel(&loop);
  const int chunk = static_cast<int>(state.range(0));
  auto out = base::MakeRefCounted<net::IOBuffer>(chunk);
  std::fill(out->data(), out->data() + chunk, 'v');
  auto in = base::MakeRefCounted<net::IOBuffer>(64 * 1024);
  for (auto _ : state) {
    bool written = false;
    int rv = host->Write(out.get(), chunk, [&](int) { written = true; });
    // A write that completes at once reports through rv and not the callback, so the flag is set
    // here.
    if (rv != net::ERR_IO_PENDING) written = true;
    int received = 0;
    bool read_pending = false;
    while (received < chunk || !written) {
      // One read at a time, since they share one buffer. A read starts only while bytes are
      // missing, so none is pending when the loop ends and no callback is left holding references
      // to this iteration's locals. A 256 KiB chunk takes at least four 64 KiB reads.
      if (!read_pending && received < chunk) {
        int n = client->Read(in.get(), 64 * 1024, [&](int r) {
          read_pending = false;
          if (r <= 0) std::abort();
          received += r;
        });
        if (n > 0)
          received += n;
        else if (n == net::ERR_IO_PENDING)
          read_pending = true;
        else
          std::abort();
      }
      if (read_pending || !written) loop.RunUntilIdle();
    }
  }
  state.SetBytesProcessed(state.iterations() * chunk);
}
// A TLS record carries at most 16 KiB of plaintext, so the 256 KiB case needs at least 16 records.
BENCHMARK(BM_TlsThroughput)->Arg(1400)->Arg(16 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
