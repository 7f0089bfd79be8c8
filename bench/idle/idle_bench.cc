// What a session costs while nothing on the screen changes: a private 1920 x 1080 Xvfb
// shows a still desktop, the host streams it (real capturer, screen recorder, VP8) to a
// client over real loopback channels, and after the first picture the screen stays still
// for the measured period (20 s; ZV_BENCH_IDLE_SECONDS overrides).
//
//   host_cpu_pct     CPU of this process over all its threads, in % of one core; the
//                    in-process client is included, so this bounds the host's cost
//   xserver_cpu_pct  CPU of the Xvfb process over the same period (/proc/PID/stat)
//   packets          video packets that reached the client while the screen was still
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "bench/support/bench_run.h"
#include "bench/support/cpu_time.h"
#include "bench/support/decoding_video_stub.h"
#include "bench/support/loopback_session.h"
#include "bench/support/private_display.h"
#include "bench/support/streaming_host.h"
#include "benchmark/benchmark.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// After the first picture, before measuring: the whole-screen frames go through.
constexpr int kSettleMs = 2000;

void BM_IdleSession(benchmark::State& state) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  auto fail = [&state](const std::string& why) { FailSetup(state, why); };
  PrivateDisplay display;
  std::string error;
  if (!display.Start(kWidth, kHeight, &error)) return fail(error);
  XRootPainter& painter = display.painter();
  const XvfbProcess& xvfb = display.xvfb();
  // A desktop with windows and text rather than a flat colour.
  SyntheticDesktop desktop(Workload::kTyping, kWidth, kHeight);
  painter.PutImage(ScreenRect::MakeXYWH(0, 0, kWidth, kHeight), desktop.pixels(), desktop.stride());
  painter.Sync();

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  DecodingVideoStub client;
  const int seconds = CountFromEnvironment("ZV_BENCH_IDLE_SECONDS", 20);
  {
    StreamingHost host;
    if (!host.Init()) return fail("cannot capture " + xvfb.display());
    LoopbackSession session(&client);
    session.set_host_opened_callback(
        [&host](protocol::ConnectionToClient* connection) { host.StartRecording(connection); });
    session.Connect();
    if (!base::RunLoopUntil([&] { return session.failed() || client.pictures() > 0; }) ||
        session.failed()) {
      return fail("no picture arrived");
    }
    loop.PostDelayedTask(
        "duvazedi::IdleBench::Settle", [&loop] { loop.Quit(); }, kSettleMs);
    loop.Run();

    for (auto _ : state) {
      const int64_t packets_before = client.packets();
      const double host_before = SelfCpuSeconds();
      const double xserver_before = ProcessCpuSeconds(xvfb.pid());
      const auto start = std::chrono::steady_clock::now();
      // A plain delayed quit: a polling wait would itself cost CPU here.
      loop.PostDelayedTask(
          "duvazedi::IdleBench::Quit", [&loop] { loop.Quit(); },
          static_cast<int64_t>(seconds) * 1000);
      loop.Run();
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(wall);
      state.counters["host_cpu_pct"] = 100 * (SelfCpuSeconds() - host_before) / wall;
      state.counters["xserver_cpu_pct"] =
          100 * (ProcessCpuSeconds(xvfb.pid()) - xserver_before) / wall;
      state.counters["packets"] = static_cast<double>(client.packets() - packets_before);
    }
    host.Stop();
  }
  loop.RunUntilIdle();
}
BENCHMARK(BM_IdleSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) { return duvazedi::RunBenchmarks(argc, argv); }
