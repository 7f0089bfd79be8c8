// Change-to-decoded latency of the whole host in one process: a private desktop, the
// real capturer and screen recorder with VP8 on their own threads, a client over real
// loopback channels (ICE, PseudoTCP, TLS + HMAC) decoding the stream.
//
// BM_ChangeToDecoded/X11 draws on the root window of a private Xvfb; /Sway and /Mutter
// draw in a fullscreen window of an application (zv-wayland-window, over wl_shm) on the
// headless compositor, which the host captures through its Wayland backend (screencopy
// with damage; mutter's screen cast over PipeWire).
//
// Each iteration draws one white "key press" (a 10 x 18 cell, as typing would) on a black
// screen at a random moment and stops the clock when the client's decoded picture shows
// it. Iteration time is that latency (manual time); p50_ms and p95_ms are its percentiles.
// first_frame_ms is how long after the channels opened the first picture was decoded.
// host_cpu_pct is the CPU of this process over all its threads while the changes ran, in %
// of one core (the in-process client's decoding included, so it bounds the host's cost).
//
// BM_FirstFrame opens fresh sessions on one 1920 x 1080 display and times each first
// picture after the channels open; p50_ms and max_ms over the sessions.
//
// ZV_BENCH_LATENCY_SAMPLES sets the number of changes per size (default 200) and, up to
// 20, the number of sessions.
#include <vpx/vpx_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/timer.h"
#include "bench/support/bench_run.h"
#include "bench/support/cpu_time.h"
#include "bench/support/decoding_video_stub.h"
#include "bench/support/loopback_session.h"
#include "bench/support/private_display.h"
#include "bench/support/streaming_host.h"
#include "benchmark/benchmark.h"
#include "tests/support/headless_wayland.h"
#include "tests/support/piped_process.h"
#include "tests/support/scoped_environment.h"

#ifndef ZV_WAYLAND_WINDOW
#error "ZV_WAYLAND_WINDOW must name zv-wayland-window"
#endif

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCellWidth = 10;
constexpr int kCellHeight = 18;
// Changes come at random moments, between these gaps after the previous one was seen.
constexpr int kMinGapMs = 60;
constexpr int kMaxGapMs = 180;
constexpr int kTimeoutSeconds = 5;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class Desktop { kX11, kSway, kMutter };

// A private desktop of one kind, which the host in this process shares, and something to
// draw on it with: the root window on X11, an application's fullscreen window on Wayland.
class PaintedDesktop {
 public:
  bool Start(Desktop kind, int width, int height, std::string* error) {
    if (kind == Desktop::kX11) {
      if (!display_.Start(width, height, error)) return false;
      x11_ = &display_.painter();
      return true;
    }
    if (kind == Desktop::kSway) {
      wayland_ = std::make_unique<HeadlessSway>();
    } else {
      wayland_ = std::make_unique<HeadlessMutter>();
    }
    if (!wayland_->Start(width, height, error)) return false;
    environment_ = std::make_unique<ScopedEnvironment>(wayland_->Environment());
    const std::string err = wayland_->runtime_dir() + "/window.err";
    if (!window_.Start({ZV_WAYLAND_WINDOW}, wayland_->Environment(), err, error)) return false;
    std::string ready;
    const std::string expected = "ready " + std::to_string(width) + " " + std::to_string(height);
    if (!window_.ReadLine(15, &ready) || ready != expected) {
      *error = "zv-wayland-window did not show a fullscreen window (" + ready + ")";
      return false;
    }
    return true;
  }

  // Shows |rect| in |rgb| at once.
  void Fill(const ScreenRect& rect, uint32_t rgb) {
    if (x11_) {
      x11_->Fill(rect, rgb);
      x11_->Flush();
      return;
    }
    char line[96];
    std::snprintf(line, sizeof(line), "fill %d %d %d %d %06x", rect.left(), rect.top(),
                  rect.width(), rect.height(), rgb);
    window_.WriteLine(line);
  }

  // The X painter's round trip; on Wayland the window commits every fill by itself.
  void Sync() {
    if (x11_) x11_->Sync();
  }

 private:
  PrivateDisplay display_;
  XRootPainter* x11_ = nullptr;
  std::unique_ptr<HeadlessWayland> wayland_;
  std::unique_ptr<ScopedEnvironment> environment_;
  PipedProcess window_;
};

void BM_ChangeToDecoded(benchmark::State& state, Desktop kind) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  logging::SetMinLogLevel(logging::LOG_ERROR);
  auto fail = [&state](const std::string& why) { FailSetup(state, why); };

  PaintedDesktop desktop;
  std::string error;
  if (!desktop.Start(kind, width, height, &error)) return fail(error);
  desktop.Fill(ScreenRect::MakeXYWH(0, 0, width, height), 0x000000);
  desktop.Sync();

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  DecodingVideoStub client;
  {
    StreamingHost host;
    if (!host.Init()) return fail("cannot capture the desktop");
    LoopbackSession session(&client);
    Clock::time_point opened_at;
    session.set_host_opened_callback([&](protocol::ConnectionToClient* connection) {
      opened_at = Clock::now();
      host.StartRecording(connection);
    });

    // The cell being waited for, and when it was drawn.
    ScreenRect target;
    bool waiting = false;
    Clock::time_point drawn_at;
    double latency_ms = 0;
    double first_frame_ms = -1;
    client.set_picture_probe([&](const vpx_image& image) {
      if (first_frame_ms < 0) first_frame_ms = MsSince(opened_at);
      if (!waiting) return;
      const int x = target.left() + target.width() / 2, y = target.top() + target.height() / 2;
      if (x >= static_cast<int>(image.d_w) || y >= static_cast<int>(image.d_h)) return;
      // White is Y 235 and black Y 16; the codec's loss is far below the midpoint.
      if (image.planes[VPX_PLANE_Y][y * image.stride[VPX_PLANE_Y] + x] > 128) {
        latency_ms = MsSince(drawn_at);
        waiting = false;
        base::MessageLoop::current()->Quit();
      }
    });

    session.Connect();
    if (!base::RunLoopUntil([&] { return session.failed() || first_frame_ms >= 0; }) ||
        session.failed()) {
      return fail("no picture arrived");
    }

    std::mt19937 rng(17);
    std::uniform_int_distribution<int> gap_ms(kMinGapMs, kMaxGapMs);
    const int columns = width / kCellWidth, rows = height / kCellHeight;
    int cell = 0;
    std::vector<double> samples;
    base::OneShotTimer draw_timer, timeout;
    const double cpu_before = SelfCpuSeconds();
    const Clock::time_point started = Clock::now();
    for (auto _ : state) {
      const int column = cell % columns, row = (cell / columns) % rows;
      ++cell;
      target = ScreenRect::MakeXYWH(column * kCellWidth + 1, row * kCellHeight + 1, kCellWidth - 2,
                                    kCellHeight - 2);
      draw_timer.Start(base::TimeDelta::FromMilliseconds(gap_ms(rng)), [&] {
        waiting = true;
        drawn_at = Clock::now();
        desktop.Fill(target, 0xFFFFFF);
      });
      timeout.Start(base::TimeDelta::FromSeconds(kTimeoutSeconds),
                    [] { base::MessageLoop::current()->Quit(); });
      loop.Run();
      timeout.Stop();
      if (waiting || draw_timer.IsRunning()) {
        fail("a change was not seen within " + std::to_string(kTimeoutSeconds) + " s");
        break;
      }
      state.SetIterationTime(latency_ms / 1000);
      samples.push_back(latency_ms);
    }
    const double cpu_seconds = SelfCpuSeconds() - cpu_before;
    const double wall_seconds = MsSince(started) / 1000;
    host.Stop();

    state.counters["p50_ms"] = Percentile(samples, 0.5);
    state.counters["p95_ms"] = Percentile(samples, 0.95);
    state.counters["first_frame_ms"] = first_frame_ms;
    state.counters["frames"] = static_cast<double>(client.frames());
    state.counters["host_cpu_pct"] = 100 * cpu_seconds / wall_seconds;
  }
  loop.RunUntilIdle();
}

// How long after the channels open the first picture is decoded, over fresh sessions on
// one display. Iteration time is that delay (manual time).
void BM_FirstFrame(benchmark::State& state) {
  const int width = 1920, height = 1080;
  logging::SetMinLogLevel(logging::LOG_ERROR);
  auto fail = [&state](const std::string& why) { FailSetup(state, why); };
  PrivateDisplay display;
  std::string error;
  if (!display.Start(width, height, &error)) return fail(error);
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  std::vector<double> samples;
  for (auto _ : state) {
    DecodingVideoStub client;
    StreamingHost host;
    if (!host.Init()) return fail("cannot capture " + display.xvfb().display());
    LoopbackSession session(&client);
    Clock::time_point opened_at;
    double first_frame_ms = -1;
    session.set_host_opened_callback([&](protocol::ConnectionToClient* connection) {
      opened_at = Clock::now();
      host.StartRecording(connection);
    });
    client.set_picture_probe([&](const vpx_image&) {
      if (first_frame_ms >= 0) return;
      first_frame_ms = MsSince(opened_at);
      base::MessageLoop::current()->Quit();
    });
    session.Connect();
    // Waits without polling: a wait that wakes the loop every millisecond would hide a
    // loop that sleeps on work posted to it.
    base::OneShotTimer timeout;
    timeout.Start(base::TimeDelta::FromSeconds(kTimeoutSeconds),
                  [] { base::MessageLoop::current()->Quit(); });
    loop.Run();
    if (session.failed() || first_frame_ms < 0) return fail("no picture arrived");
    state.SetIterationTime(first_frame_ms / 1000);
    samples.push_back(first_frame_ms);
    host.Stop();
  }
  state.counters["p50_ms"] = Percentile(samples, 0.5);
  state.counters["max_ms"] = Percentile(samples, 1.0);
  loop.RunUntilIdle();
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  const int samples = duvazedi::CountFromEnvironment("ZV_BENCH_LATENCY_SAMPLES", 200);
  using duvazedi::Desktop;
  for (auto [kind, name] : {std::pair{Desktop::kX11, "X11"}, std::pair{Desktop::kSway, "Sway"},
                            std::pair{Desktop::kMutter, "Mutter"}}) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
      benchmark::RegisterBenchmark((std::string("BM_ChangeToDecoded/") + name).c_str(),
                                   duvazedi::BM_ChangeToDecoded, kind)
          ->Args({w, h})
          ->ArgNames({"width", "height"})
          ->Iterations(samples)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_FirstFrame", duvazedi::BM_FirstFrame)
      ->Iterations(std::min(samples, 20))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return duvazedi::RunBenchmarks(argc, argv);
}
