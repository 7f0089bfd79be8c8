// The whole video pipeline at 1920 x 1080: a private Xvfb display shows the typing
// workload, the real capturer reads it (MIT-SHM), the screen recorder diffs, encodes with
// VP8 on its own threads and hands packets to a connection that drops them. One iteration
// is one 50 ms tick (20 frames per second). Reported: the process's CPU time per frame
// sent, the frames sent per tick, and the peak resident memory.
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/message_loop.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "benchmark/benchmark.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/host/capturer_linux.h"
#include "duvazedi/host/screen_recorder.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "platform/x11/x11_screen_source.h"
#include "tests/support/xvfb_process.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Set when the display could not be used: the run then fails rather than passing quietly.
bool g_setup_failed = false;

void Fail(benchmark::State& state, const std::string& why) {
  g_setup_failed = true;
  state.SkipWithError(why.c_str());
}

// Takes every packet at once and counts what arrives.
class NullVideoStub : public protocol::VideoStub {
 public:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override {
    bytes += packet->data().size();
    if (packet->flags() & VideoPacket::END_OF_FRAME) ++frames;
    done.Run();
  }
  int GetPendingPackets() override { return 0; }

  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> bytes{0};
};

class NullConnection : public protocol::ConnectionToClient {
 public:
  protocol::VideoStub* video_stub() override { return &stub; }
  NullVideoStub stub;
};

// Draws the desktop's changes onto the X display's root window.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  }
  ~Painter() {
    if (connection_) xcb_disconnect(connection_);
  }
  bool ok() const { return connection_ && !xcb_connection_has_error(connection_) && screen_; }

  void Paint(const SyntheticDesktop& desktop, const ScreenRegion& region) {
    for (const ScreenRect& r : region.rects()) {
      // Strips keep each request well under the server's request size limit.
      for (int y = r.top(); y < r.bottom(); y += 16) {
        int h = std::min(16, r.bottom() - y);
        std::vector<uint8_t> strip(static_cast<size_t>(r.width()) * h * 4);
        for (int row = 0; row < h; ++row)
          std::memcpy(&strip[static_cast<size_t>(row) * r.width() * 4],
                      desktop.pixels() + (y + row) * desktop.stride() + r.left() * 4,
                      r.width() * 4);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, r.width(), h,
                      r.left(), y, 0, screen_->root_depth, strip.size(), strip.data());
      }
    }
    // Round trip: the server has drawn everything before the next capture.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
};

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_PipelineTyping20fps(benchmark::State& state) {
  XvfbProcess xvfb;
  if (!xvfb.Start("1920x1080x24")) {
    Fail(state, "Xvfb did not start: " + xvfb.error());
    return;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Painter painter(xvfb.display());
  std::unique_ptr<X11ScreenSource> source = X11ScreenSource::Create();
  if (!painter.ok() || !source) {
    Fail(state, "cannot use the Xvfb display");
    return;
  }
  const bool shm = source->uses_shared_memory();
  SyntheticDesktop desktop(Workload::kTyping, kWidth, kHeight);
  painter.Paint(desktop, desktop.touched());

  base::Thread capture_thread("ZevodederiMainThread");
  base::Thread encode_thread("ZevodederiEncodeThread");
  base::Thread network_thread("ZevodederiNetworkThread");
  capture_thread.Start();
  encode_thread.Start();
  network_thread.Start();
  NullConnection connection;
  {
    CapturerLinux capturer(std::move(source));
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
    const int64_t frames_before = connection.stub.frames;
    const int64_t bytes_before = connection.stub.bytes;
    const double cpu_before = ProcessCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
      desktop.Step();
      painter.Paint(desktop, desktop.touched());
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
    }
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const int64_t frames = connection.stub.frames - frames_before;
    const int64_t bytes = connection.stub.bytes - bytes_before;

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
    state.counters["frames_per_tick"] =
        state.iterations() ? static_cast<double>(frames) / state.iterations() : 0;
    state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / frames : 0;
    state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
    state.SetLabel(shm ? "mit-shm" : "x-socket");
  }
}
BENCHMARK(BM_PipelineTyping20fps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return duvazedi::g_setup_failed ? 1 : 0;
}
