// Input latency on a private Xvfb: from an event handed to the event executor (which posts
// it to the desktop thread) until the X server delivers it to a window, as p50_us and
// p95_us. Beside it, the floor: the same XTest request sent straight from the measuring
// thread, with no executor and no thread hop. CPU is the whole process (the desktop thread
// included), not the X server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "benchmark/benchmark.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/proto/event.pb.h"
#include "platform/x11/x11_input_sink.h"
#include "tests/input/x11_test_window.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

bool g_setup_failed = false;

struct Display {
  XvfbProcess xvfb;
  X11TestWindow window;
  FakeCapturer capturer{ScreenSize(kWidth, kHeight)};
  base::Thread desktop{"ZevodederiDesktopThread"};
  std::unique_ptr<EventExecutor> executor;

  bool Start() {
    std::string error;
    if (!xvfb.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24")) {
      std::fprintf(stderr, "zv_bench_input: Xvfb did not start: %s\n", xvfb.error().c_str());
      return false;
    }
    if (!window.Open(xvfb.display(), &error)) {
      std::fprintf(stderr, "zv_bench_input: %s\n", error.c_str());
      return false;
    }
    if (!desktop.Start()) return false;
    executor = EventExecutor::Create(desktop.message_loop(), &capturer,
                                     X11InputSink::Create(xvfb.display()));
    return true;
  }
};

Display* TheDisplay() {
  static Display* display = [] {
    auto* d = new Display();
    if (!d->Start()) g_setup_failed = true;
    return d;
  }();
  return g_setup_failed ? nullptr : display;
}

using Clock = std::chrono::steady_clock;

// Times |send|(i) until |arrived|(i) holds, once per iteration, and reports the latency's
// median and 95th percentile. A lost event ends the run with an error.
template <typename Send, typename Arrived>
void MeasureLatency(benchmark::State& state, Send send, Arrived arrived) {
  std::vector<double> samples_us;
  int64_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    send(i);
    if (!arrived(i)) return state.SkipWithError("an event did not reach the window");
    samples_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++i;
  }
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  auto at = [&](double q) {
    return samples_us[std::min(samples_us.size() - 1, static_cast<size_t>(q * samples_us.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
}

// Moves alternate between two points, so that every move is a real one.
void BM_ExecutorMouseMoveToWindow(benchmark::State& state) {
  Display* display = TheDisplay();
  if (!display) return state.SkipWithError("no display");
  MeasureLatency(
      state,
      [&](int64_t i) {
        protocol::MouseEvent event;
        event.set_x(i % 2 ? 100 : 900);
        event.set_y(i % 2 ? 100 : 600);
        display->executor->InjectMouseEvent(event);
      },
      [&](int64_t) { return display->window.WaitFor(XCB_MOTION_NOTIFY, -1); });
}
BENCHMARK(BM_ExecutorMouseMoveToWindow)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A press, then a release, of A (X key code 38): each one sample.
void BM_ExecutorKeyToWindow(benchmark::State& state) {
  Display* display = TheDisplay();
  if (!display) return state.SkipWithError("no display");
  auto key = [](bool pressed) {
    protocol::KeyEvent event;
    event.set_keycode(0x41);
    event.set_usb_keycode(0x070004);
    event.set_pressed(pressed);
    return event;
  };
  MeasureLatency(
      state, [&](int64_t i) { display->executor->InjectKeyEvent(key(i % 2 == 0)); },
      [&](int64_t i) {
        return display->window.WaitFor(i % 2 == 0 ? XCB_KEY_PRESS : XCB_KEY_RELEASE, 38);
      });
  // Leave the key up for the next benchmark.
  display->executor->InjectKeyEvent(key(false));
  display->window.WaitFor(XCB_KEY_RELEASE, 38, nullptr, 200);
}
BENCHMARK(BM_ExecutorKeyToWindow)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The floor: the XTest sink used from this thread, no executor, no desktop thread.
void BM_DirectXTestMoveToWindow(benchmark::State& state) {
  Display* display = TheDisplay();
  if (!display) return state.SkipWithError("no display");
  std::unique_ptr<InputSink> sink = X11InputSink::Create(display->xvfb.display());
  MeasureLatency(
      state,
      [&](int64_t i) {
        MouseInput move;
        move.dx = i % 2 ? 5119 : 46079;  // about 100,100 and 900,600 on this screen
        move.dy = i % 2 ? 9120 : 54632;
        move.flags = MouseInput::kMove | MouseInput::kAbsolute;
        std::string error;
        sink->SendInput(InputRecord::Mouse(move), &error);
      },
      [&](int64_t) { return display->window.WaitFor(XCB_MOTION_NOTIFY, -1); });
}
BENCHMARK(BM_DirectXTestMoveToWindow)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return duvazedi::g_setup_failed ? 1 : 0;
}
