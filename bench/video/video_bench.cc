// Video benchmarks: RGB32 to I420 conversion beside libyuv, and the encoders per frame on
// the synthetic desktop workloads at 1920 x 1080.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <memory>
#include <vector>

#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/yuv_convert.h"
#include "duvazedi/proto/video.pb.h"
#include "tools/zevodederi_encode/desktop_capture.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct I420Frame {
  I420Frame() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4) {
    // A desktop, not noise: what the conversion sees in practice.
    SyntheticDesktop desktop(Workload::kVideo, kWidth, kHeight);
    desktop.Step();
    rgb.assign(desktop.pixels(), desktop.pixels() + desktop.stride() * kHeight);
  }
  std::vector<uint8_t> rgb, y, u, v;
};

void ConvertBenchmark(benchmark::State& state, ConvertRgb32ToYuvFunction convert) {
  I420Frame f;
  for (auto _ : state) {
    convert(f.rgb.data(), f.y.data(), f.u.data(), f.v.data(), kWidth, kHeight, kWidth * 4, kWidth,
            kWidth / 2);
    benchmark::DoNotOptimize(f.y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.rgb.size()));
}

void BM_Rgb32ToI420_Sse2(benchmark::State& state) {
  if (!CpuHasSse2()) {
    state.SkipWithError("no SSE2");
    return;
  }
  ConvertBenchmark(state, &ConvertRgb32ToYuvSse2);
}
BENCHMARK(BM_Rgb32ToI420_Sse2)->Unit(benchmark::kMicrosecond);

void BM_Rgb32ToI420_Avx2(benchmark::State& state) {
  if (!CpuHasAvx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  ConvertBenchmark(state, &ConvertRgb32ToYuvAvx2);
}
BENCHMARK(BM_Rgb32ToI420_Avx2)->Unit(benchmark::kMicrosecond);

// What the encoder uses on this machine.
void BM_Rgb32ToI420_Selected(benchmark::State& state) {
  ConvertBenchmark(state, SelectedRgb32ToYuvFunction());
}
BENCHMARK(BM_Rgb32ToI420_Selected)->Unit(benchmark::kMicrosecond);

void BM_Rgb32ToI420_Plain(benchmark::State& state) {
  ConvertBenchmark(state, &ConvertRgb32ToYuvPlain);
}
BENCHMARK(BM_Rgb32ToI420_Plain)->Unit(benchmark::kMicrosecond);

// The reference: libyuv's ARGB (B, G, R, A in memory) to I420.
void BM_Rgb32ToI420_LibyuvARGBToI420(benchmark::State& state) {
  I420Frame f;
  for (auto _ : state) {
    libyuv::ARGBToI420(f.rgb.data(), kWidth * 4, f.y.data(), kWidth, f.u.data(), kWidth / 2,
                       f.v.data(), kWidth / 2, kWidth, kHeight);
    benchmark::DoNotOptimize(f.y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.rgb.size()));
}
BENCHMARK(BM_Rgb32ToI420_LibyuvARGBToI420)->Unit(benchmark::kMicrosecond);

enum Codec { kVp8, kZlib };

// One frame per iteration: the desktop moves and is captured and diffed outside the timing;
// only Encode is timed. The first, full-screen frame is encoded before timing starts.
void EncodeBenchmark(benchmark::State& state, Codec codec, Workload workload) {
  std::unique_ptr<Encoder> encoder;
  if (codec == kVp8) {
    encoder = std::make_unique<EncoderVp8>();
  } else {
    encoder = EncoderRowBased::CreateZlibEncoder();
  }
  SyntheticDesktop desktop(workload, kWidth, kHeight);
  DesktopCapture capture(&desktop);
  int64_t bytes = 0;
  int64_t frames = 0;
  auto sink = [&bytes](VideoPacket* p) {
    bytes += p->data().size();
    delete p;
  };
  encoder->Encode(capture.Capture(), false, [](VideoPacket* p) { delete p; });
  for (auto _ : state) {
    state.PauseTiming();
    desktop.Step();
    scoped_refptr<CaptureData> data = capture.Capture();
    state.ResumeTiming();
    if (!data->dirty_region().is_empty()) encoder->Encode(data, false, sink);
    ++frames;
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(frames ? static_cast<double>(bytes) / frames : 0);
}

BENCHMARK_CAPTURE(EncodeBenchmark, Vp8_typing, kVp8, Workload::kTyping)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBenchmark, Vp8_scrolling, kVp8, Workload::kScrolling)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBenchmark, Vp8_video, kVp8, Workload::kVideo)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBenchmark, Zlib_typing, kZlib, Workload::kTyping)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBenchmark, Zlib_scrolling, kZlib, Workload::kScrolling)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBenchmark, Zlib_video, kZlib, Workload::kVideo)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace duvazedi

BENCHMARK_MAIN();
