// SPAKE2 over P-224: whole exchanges, and the scalar multiplication next to OpenSSL's
// P-224 EC_POINT_mul on the same inputs, so the two can be compared in one run.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <string>

#include "base/rand_util.h"
#include "crypto/hmac.h"
#include "crypto/openssl_util.h"
#include "crypto/p224.h"
#include "crypto/p224_spake.h"

namespace {

using crypto::P224EncryptedKeyExchange;

// One complete exchange, both sides, as a host and client run it.
void BM_Spake2Exchange(benchmark::State& state) {
  for (auto _ : state) {
    P224EncryptedKeyExchange client(P224EncryptedKeyExchange::kPeerTypeClient, "1234567890");
    P224EncryptedKeyExchange server(P224EncryptedKeyExchange::kPeerTypeServer, "1234567890");
    std::string c1 = client.GetMessage();
    std::string s1 = server.GetMessage();
    server.ProcessMessage(c1);
    client.ProcessMessage(s1);
    std::string c2 = client.GetMessage();
    std::string s2 = server.GetMessage();
    if (client.ProcessMessage(s2) != P224EncryptedKeyExchange::kResultSuccess ||
        server.ProcessMessage(c2) != P224EncryptedKeyExchange::kResultSuccess) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(client.GetKey());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spake2Exchange)->Unit(benchmark::kMillisecond);

std::string RandomScalar() { return base::RandBytesAsString(crypto::p224::kScalarBytes); }

// A random point, and a random scalar to multiply it by.
struct ScalarMultInput {
  ScalarMultInput() {
    const std::string k = RandomScalar();
    crypto::p224::ScalarBaseMult(reinterpret_cast<const uint8_t*>(k.data()), &point);
  }
  const uint8_t* scalar_bytes() const { return reinterpret_cast<const uint8_t*>(scalar.data()); }

  crypto::p224::Point point;
  std::string scalar = RandomScalar();
};

// Variable-point multiplication (the shared key K = x Y).
void BM_P224ScalarMult(benchmark::State& state) {
  const ScalarMultInput in;
  crypto::p224::Point out;
  for (auto _ : state) {
    crypto::p224::ScalarMult(in.point, in.scalar_bytes(), &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P224ScalarMult)->Unit(benchmark::kMicrosecond);

// The same operation in OpenSSL (EC_POINT_mul with a variable point on secp224r1).
void BM_OpenSSLP224ScalarMultAndEncode(benchmark::State& state) {
  crypto::ScopedEC_GROUP group(EC_GROUP_new_by_curve_name(NID_secp224r1));
  crypto::ScopedBN_CTX ctx(BN_CTX_new());
  std::string k = RandomScalar();
  std::string s = RandomScalar();
  crypto::ScopedBIGNUM kb(BN_bin2bn(reinterpret_cast<const unsigned char*>(k.data()), 28, nullptr));
  crypto::ScopedBIGNUM sb(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), 28, nullptr));
  crypto::ScopedEC_POINT point(EC_POINT_new(group.get()));
  EC_POINT_mul(group.get(), point.get(), kb.get(), nullptr, nullptr, ctx.get());
  crypto::ScopedEC_POINT out(EC_POINT_new(group.get()));
  for (auto _ : state) {
    if (EC_POINT_mul(group.get(), out.get(), nullptr, point.get(), sb.get(), ctx.get()) != 1) {
      state.SkipWithError("EC_POINT_mul failed");
      break;
    }
    // Our result is usable bytes; make OpenSSL's comparable by including the affine step.
    unsigned char octets[57];
    benchmark::DoNotOptimize(EC_POINT_point2oct(
        group.get(), out.get(), POINT_CONVERSION_UNCOMPRESSED, octets, sizeof(octets), ctx.get()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLP224ScalarMultAndEncode)->Unit(benchmark::kMicrosecond);

// Ours with the encoding included, to match the OpenSSL case above.
void BM_P224ScalarMultAndEncode(benchmark::State& state) {
  const ScalarMultInput in;
  crypto::p224::Point out;
  for (auto _ : state) {
    crypto::p224::ScalarMult(in.point, in.scalar_bytes(), &out);
    benchmark::DoNotOptimize(out.ToString());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P224ScalarMultAndEncode)->Unit(benchmark::kMicrosecond);

// The per-channel HMAC of the channel authenticator: 32 bytes keyed by a 56-byte secret.
void BM_HmacSha256ChannelAuth(benchmark::State& state) {
  const std::string key(56, 'k');
  const std::string data(32, 'd');
  for (auto _ : state) benchmark::DoNotOptimize(crypto::HmacSha256(key, data));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HmacSha256ChannelAuth);

}  // namespace

BENCHMARK_MAIN();
