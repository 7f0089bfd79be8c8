// Input to picture, end to end, as a helper feels it: a private X desktop (Xvfb, openbox
// and an xterm running cat) shared by the host core (real capture, encoding and XTest
// injection on its own threads), a real Prosody with the real directory bot, and the
// helper's client (ZevodederiClient, the code behind zevodederi-client) on this thread,
// which signs in, looks the access code up, opens the session and decodes the stream.
//
// The workload types into the xterm through the client: one key at a time at random
// gaps of 60 to 180 ms, each echoed by the terminal. Each iteration is one key, timed by
// the client itself from sending the key's event to decoding the first packet that
// echoes its sequence number (manual time). Counters: p50_ms and p95_ms of that latency;
// fps and kbps of the stream while typing. The client offers the codecs named by
// ZV_BENCH_E2E_CODEC (default screen, what zevodederi-client prefers);
// ZV_BENCH_E2E_KEYS sets the keys typed per size (default 200).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "bench/e2e/sharing_host.h"
#include "bench/support/bench_run.h"
#include "benchmark/benchmark.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/x_desktop.h"
#include "tools/client/key_map.h"
#include "tools/client/zevodederi_client.h"

#ifndef ZV_DIRECTORY_BOT
#error "ZV_DIRECTORY_BOT must name the zevodederi-directory executable"
#endif

namespace duvazedi {
namespace {

constexpr int kMinGapMs = 60;
constexpr int kMaxGapMs = 180;

class Waiter : public ZevodederiClient::Observer {
 public:
  void OnEnded(ClientResult result, const std::string& message) override {
    ended = true;
    this->message = message;
  }
  bool ended = false;
  std::string message;
};

void BM_InputToPicture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  logging::SetMinLogLevel(logging::LOG_ERROR);
  std::string error;

  XDesktop desktop;
  if (!desktop.Start(width, height, &error)) return FailSetup(state, error);
  if (!desktop.StartXterm("zv-e2e", {"-geometry", "120x40+10+10", "-bg", "white", "-fg", "black"},
                          {"cat"}, &error) ||
      !desktop.Focus("zv-e2e", &error)) {
    return FailSetup(state, error);
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  // Several threads open X connections; without XAUTHORITY libXau shares one buffer.
  setenv("XAUTHORITY", "/nonexistent/.Xauthority", 1);

  ProsodyServer::Options options;
  options.component = "directory";
  ProsodyServer server(options);
  if (!server.Start(&error)) return FailSetup(state, error);
  for (const char* user : {"host", "helper"}) {
    if (!server.AddAccount(user, &error)) return FailSetup(state, error);
  }
  DirectoryBotProcess bot(ZV_DIRECTORY_BOT);
  if (!bot.Start(server, server.dir() + "/directory.db", {}, &error))
    return FailSetup(state, error);

  SignalingSettings settings;
  settings.xmpp_host = "127.0.0.1";
  settings.xmpp_port = server.port();
  settings.ca_file = server.ca_file();
  settings.auth_namespace = SignalingSettings::Get().auth_namespace;
  settings.directory_bot_jid = server.component_domain();
  settings.logging_bot_jid = server.component_domain();

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  Waiter waiter;
  {
    SharingHost host;
    const std::string host_token = server.IssueToken("host@" + server.domain(), 3600, &error);
    if (!host.Start(settings, "host@" + server.domain(), host_token, &error)) {
      return FailSetup(state, error);
    }
    ZevodederiClient::Config config;
    config.sign_in.server_host = "127.0.0.1";
    config.sign_in.server_port = server.port();
    config.sign_in.jid = "helper@" + server.domain();
    config.sign_in.token = server.IssueToken(config.sign_in.jid, 3600, &error);
    config.sign_in.ca_file = server.ca_file();
    config.access_code = host.access_code();
    config.directory_bot_jid = server.component_domain();
    const char* codec = getenv("ZV_BENCH_E2E_CODEC");
    config.codecs = {CodecFromName(codec ? codec : "screen")};
    config.local_addresses = {"127.0.0.1"};
    ZevodederiClient client(config, &waiter);
    client.Start();
    if (!base::RunLoopUntil(
            [&] { return waiter.ended || (client.decoder() && client.GetStats().frames > 0); }) ||
        waiter.ended) {
      return FailSetup(state, "the client did not get the first picture: " + waiter.message);
    }
    base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(500));

    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(kMinGapMs, kMaxGapMs);
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    const ZevodederiClient::Stats before = client.GetStats();
    const auto start = std::chrono::steady_clock::now();
    int typed = 0;
    for (auto _ : state) {
      const size_t samples = client.GetStats().latency_ms.size();
      // A line break now and then keeps the echo on screen and the terminal scrolling.
      const uint32_t usage = (++typed % 60 == 0)
                                 ? UsbUsageFromKeyName("Enter")
                                 : UsbUsageFromKeyName(std::string("Key") +
                                                       static_cast<char>(letters[typed % 26] - 32));
      client.SendKey(usage, true);
      client.SendKey(usage, false);
      if (!base::RunLoopUntil(
              [&] { return waiter.ended || client.GetStats().latency_ms.size() > samples; },
              base::TimeDelta::FromSeconds(5)) ||
          waiter.ended) {
        state.SkipWithError("the host's echo did not come");
        break;
      }
      // The release may be echoed separately; the press is the one a user waits for.
      state.SetIterationTime(client.GetStats().latency_ms[samples] / 1000.0);
      base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(gap(random)));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ZevodederiClient::Stats after = client.GetStats();
    std::vector<double> latencies(after.latency_ms.begin() + before.latency_ms.size(),
                                  after.latency_ms.end());
    std::sort(latencies.begin(), latencies.end());
    const auto quantile = [&](double q) {
      if (latencies.empty()) return 0.0;
      const size_t rank = static_cast<size_t>(std::ceil(q * latencies.size()));
      return latencies[std::clamp<size_t>(rank, 1, latencies.size()) - 1];
    };
    state.counters["p50_ms"] = quantile(0.5);
    state.counters["p95_ms"] = quantile(0.95);
    state.counters["fps"] = (after.frames - before.frames) / seconds;
    state.counters["kbps"] = (after.bytes - before.bytes) * 8 / 1000.0 / seconds;
    state.SetLabel(after.codec + ", " + std::to_string(after.width) + "x" +
                   std::to_string(after.height));
    client.Stop(ClientResult::kOk);
  }
  // The closed XMPP clients are deleted by tasks already posted.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(100));
}

BENCHMARK(BM_InputToPicture)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(CountFromEnvironment("ZV_BENCH_E2E_KEYS", 200));

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) { return duvazedi::RunBenchmarks(argc, argv); }
