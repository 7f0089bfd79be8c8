// What a session costs while nothing on the screen changes: a private 1920 x 1080 desktop
// shows a still picture, the host streams it (real capturer, screen recorder, VP8) to a
// client over real loopback channels, and after the first picture the screen stays still
// for the measured period (20 s; ZV_BENCH_IDLE_SECONDS overrides).
//
// BM_IdleSession/X11 is an Xvfb showing a synthetic desktop; BM_IdleSession/Sway and
// /Mutter are the headless compositors showing a terminal with text, captured through
// their Wayland backends (screencopy with damage; mutter's screen cast over PipeWire).
//
//   host_cpu_pct     CPU of this process over all its threads, in % of one core; the
//                    in-process client is included, so this bounds the host's cost
//   xserver_cpu_pct  CPU of the display server (Xvfb, sway or mutter) over the same period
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
#include "tests/support/headless_wayland.h"
#include "tests/support/scoped_environment.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// After the first picture, before measuring: the whole-screen frames go through.
constexpr int kSettleMs = 2000;

enum class Desktop { kX11, kSway, kMutter };

void BM_IdleSession(benchmark::State& state, Desktop kind) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  auto fail = [&state](const std::string& why) { FailSetup(state, why); };
  std::string error;
  PrivateDisplay display;
  std::unique_ptr<HeadlessWayland> wayland;
  std::unique_ptr<ScopedEnvironment> environment;
  pid_t server = -1;
  if (kind == Desktop::kX11) {
    if (!display.Start(kWidth, kHeight, &error)) return fail(error);
    XRootPainter& painter = display.painter();
    // A desktop with windows and text rather than a flat colour.
    SyntheticDesktop desktop(SyntheticWorkload::kTyping, kWidth, kHeight);
    painter.PutImage(ScreenRect::MakeXYWH(0, 0, kWidth, kHeight), desktop.pixels(),
                     desktop.stride());
    painter.Sync();
    server = display.xvfb().pid();
  } else {
    if (kind == Desktop::kSway) {
      wayland = std::make_unique<HeadlessSway>();
    } else {
      wayland = std::make_unique<HeadlessMutter>();
    }
    if (!wayland->Start(kWidth, kHeight, &error)) return fail(error);
    // A terminal with text on it, and then nothing moves.
    if (!wayland->StartTerminal({"sh", "-c", "ls -l /usr/bin | head -60; exec sleep 3600"},
                                &error)) {
      return fail(error);
    }
    environment = std::make_unique<ScopedEnvironment>(wayland->Environment());
    server = wayland->compositor_pid();
  }

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  DecodingVideoStub client;
  const int seconds = CountFromEnvironment("ZV_BENCH_IDLE_SECONDS", 20);
  {
    StreamingHost host;
    if (!host.Init()) return fail("cannot capture the desktop");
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
      const double xserver_before = ProcessCpuSeconds(server);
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
      state.counters["xserver_cpu_pct"] = 100 * (ProcessCpuSeconds(server) - xserver_before) / wall;
      state.counters["packets"] = static_cast<double>(client.packets() - packets_before);
    }
    host.Stop();
  }
  loop.RunUntilIdle();
}
BENCHMARK_CAPTURE(BM_IdleSession, X11, Desktop::kX11)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleSession, Sway, Desktop::kSway)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleSession, Mutter, Desktop::kMutter)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) { return duvazedi::RunBenchmarks(argc, argv); }
