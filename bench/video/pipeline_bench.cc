// The whole video pipeline at 1920 x 1080: a private Xvfb display shows the typing
// workload, the real capturer reads it (MIT-SHM; with damage reports, or polling the whole
// screen), the screen recorder diffs, encodes with VP8 on its own threads and hands packets
// to a connection that drops them. One iteration is one 50 ms tick of the workload (20
// changes a second); the default run is 200 ticks (10 s; ZV_BENCH_PIPELINE_TICKS
// overrides). Reported: the process's CPU time over all its threads per frame sent, the
// frames sent per tick (a frame is a packet with data that ends a frame), bytes per frame,
// the X server's CPU time per frame and the peak resident memory.
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/message_loop.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "bench/support/bench_run.h"
#include "bench/support/cpu_time.h"
#include "bench/support/private_display.h"
#include "benchmark/benchmark.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/host/capture/screen_recorder.h"
#include "duvazedi/host/capture/screen_source_capturer.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "platform/x11/x11_screen_source.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class NullConnection : public protocol::ConnectionToClient {
 public:
  // Its video stub takes every packet at once and counts what arrives.
  NullConnection() { stub.set_keep_packets(false); }
  protocol::VideoStub* video_stub() override { return &stub; }
  protocol::RecordingVideoStub stub;
};

void BM_PipelineTyping20fps(benchmark::State& state) {
  const bool damage = state.range(0) != 0;
  PrivateDisplay display;
  std::string error;
  if (!display.Start(kWidth, kHeight, &error)) {
    FailSetup(state, error);
    return;
  }
  const XvfbProcess& xvfb = display.xvfb();
  XRootPainter& painter = display.painter();
  // Draws the desktop's changes, and waits until the server has drawn them.
  auto paint = [&painter](const SyntheticDesktop& desktop, const ScreenRegion& region) {
    for (const ScreenRect& r : region.rects())
      painter.PutImage(r, desktop.pixels(), desktop.stride());
    painter.Sync();
  };
  std::unique_ptr<X11ScreenSource> source = X11ScreenSource::Create(true, damage);
  if (!source) {
    FailSetup(state, "cannot capture the Xvfb display");
    return;
  }
  const bool shm = source->uses_shared_memory();
  SyntheticDesktop desktop(SyntheticWorkload::kTyping, kWidth, kHeight);
  paint(desktop, desktop.touched());

  base::Thread capture_thread("ZevodederiMainThread");
  base::Thread encode_thread("ZevodederiEncodeThread");
  base::Thread network_thread("ZevodederiNetworkThread");
  capture_thread.Start();
  encode_thread.Start();
  network_thread.Start();
  NullConnection connection;
  {
    ScreenSourceCapturer capturer(std::move(source));
    auto recorder = base::MakeRefCounted<ScreenRecorder>(
        capture_thread.message_loop(), encode_thread.message_loop(),
        network_thread.message_loop_proxy(), &capturer, std::make_unique<EncoderVp8>());
    base::WaitableEvent added(false, false);
    network_thread.message_loop_proxy()->PostTask("duvazedi::PipelineBench::AddConnection", [&] {
      recorder->AddConnection(&connection);
      added.Signal();
    });
    added.Wait();
    recorder->Start();

    // Let the first, full-screen frame go through before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t frames_before = connection.stub.frames_with_data();
    const int64_t bytes_before = connection.stub.bytes();
    const double cpu_before = SelfCpuSeconds();
    const double xserver_before = ProcessCpuSeconds(xvfb.pid());
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
      desktop.Step();
      paint(desktop, desktop.touched());
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
    }
    const double cpu = SelfCpuSeconds() - cpu_before;
    const double xserver_cpu = ProcessCpuSeconds(xvfb.pid()) - xserver_before;
    const int64_t frames = connection.stub.frames_with_data() - frames_before;
    const int64_t bytes = connection.stub.bytes() - bytes_before;

    base::WaitableEvent stopped(false, false);
    recorder->Stop([&stopped] { stopped.Signal(); });
    stopped.Wait();
    network_thread.message_loop_proxy()->PostTask("duvazedi::PipelineBench::RemoveConnection",
                                                  [&] { recorder->RemoveConnection(&connection); });
    capture_thread.Stop();
    encode_thread.Stop();
    network_thread.Stop();

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000 / frames : 0;
    state.counters["xserver_cpu_ms_per_frame"] = frames ? xserver_cpu * 1000 / frames : 0;
    state.counters["frames_per_tick"] =
        state.iterations() ? static_cast<double>(frames) / state.iterations() : 0;
    state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / frames : 0;
    state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
    state.SetLabel(std::string(shm ? "mit-shm" : "x-socket") + (damage ? ", damage" : ", polling"));
  }
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  const int ticks = duvazedi::CountFromEnvironment("ZV_BENCH_PIPELINE_TICKS", 200);
  benchmark::RegisterBenchmark("BM_PipelineTyping20fps", duvazedi::BM_PipelineTyping20fps)
      ->ArgName("damage")
      ->Arg(1)
      ->Arg(0)
      ->Iterations(ticks)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return duvazedi::RunBenchmarks(argc, argv);
}
