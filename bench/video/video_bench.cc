// Video benchmarks: RGB32 to I420 conversion beside libyuv, and the encoders per frame on
// the synthetic desktop workloads at 1920 x 1080 (VP8 in the host's configuration and, for
// comparison, with two threads and with the fixed time step).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <sys/resource.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_run.h"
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
    SyntheticDesktop desktop(SyntheticWorkload::kVideo, kWidth, kHeight);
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

// A conversion this processor may lack; skipped when it does.
void OptionalConvertBenchmark(benchmark::State& state, bool available, const char* missing,
                              ConvertRgb32ToYuvFunction convert) {
  if (!available) {
    state.SkipWithError(missing);
    return;
  }
  ConvertBenchmark(state, convert);
}
BENCHMARK_CAPTURE(OptionalConvertBenchmark, Rgb32ToI420_Sse2, CpuHasSse2(), "no SSE2",
                  &ConvertRgb32ToYuvSse2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OptionalConvertBenchmark, Rgb32ToI420_Avx2, CpuHasAvx2(), "no AVX2",
                  &ConvertRgb32ToYuvAvx2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OptionalConvertBenchmark, Rgb32ToI420_Avx512, CpuHasAvx512(),
                  "no AVX-512 with VNNI", &ConvertRgb32ToYuvAvx512)
    ->Unit(benchmark::kMicrosecond);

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

// What the encoder uses against libyuv, alternating one conversion of each per iteration
// so that both see the same machine load; the counters are the medians of each one's times
// and ratio_to_libyuv theirs (at most 1 means at least as fast).
void BM_Rgb32ToI420_SelectedVsLibyuv(benchmark::State& state) {
  I420Frame f;
  const ConvertRgb32ToYuvFunction selected = SelectedRgb32ToYuvFunction();
  std::vector<double> ours, theirs;
  bool ours_first = true;
  auto time_ours = [&] {
    auto start = std::chrono::steady_clock::now();
    selected(f.rgb.data(), f.y.data(), f.u.data(), f.v.data(), kWidth, kHeight, kWidth * 4, kWidth,
             kWidth / 2);
    benchmark::ClobberMemory();
    ours.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  };
  auto time_theirs = [&] {
    auto start = std::chrono::steady_clock::now();
    libyuv::ARGBToI420(f.rgb.data(), kWidth * 4, f.y.data(), kWidth, f.u.data(), kWidth / 2,
                       f.v.data(), kWidth / 2, kWidth, kHeight);
    benchmark::ClobberMemory();
    theirs.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  };
  for (auto _ : state) {
    if (ours_first) {
      time_ours();
      time_theirs();
    } else {
      time_theirs();
      time_ours();
    }
    ours_first = !ours_first;
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double ours_us = median(ours), theirs_us = median(theirs);
  state.counters["ours_us"] = ours_us;
  state.counters["libyuv_us"] = theirs_us;
  state.counters["ratio_to_libyuv"] = theirs_us > 0 ? ours_us / theirs_us : 0;
}
BENCHMARK(BM_Rgb32ToI420_SelectedVsLibyuv)->Unit(benchmark::kMicrosecond)->UseRealTime();

enum Codec { kVp8, kZlib };

double ProcessCpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The client's picture: decodes the VP8 stream and compares its luma with the source's
// (the encoder's own conversion of the whole frame).
class Vp8Quality {
 public:
  Vp8Quality() : source_y_(kWidth * kHeight), u_(kWidth * kHeight / 4), v_(kWidth * kHeight / 4) {
    vpx_codec_dec_cfg_t config = {};
    config.threads = 1;
    ok_ = vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), &config, 0) == VPX_CODEC_OK;
  }
  ~Vp8Quality() {
    if (ok_) vpx_codec_destroy(&codec_);
  }
  void Add(const std::string& frame, const uint8_t* rgb) {
    if (!ok_ ||
        vpx_codec_decode(&codec_, reinterpret_cast<const uint8_t*>(frame.data()),
                         static_cast<unsigned int>(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
      return;
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&codec_, &iter);
    if (!image) return;
    SelectedRgb32ToYuvFunction()(rgb, source_y_.data(), u_.data(), v_.data(), kWidth, kHeight,
                                 kWidth * 4, kWidth, kWidth / 2);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* decoded = image->planes[VPX_PLANE_Y] + y * image->stride[VPX_PLANE_Y];
      const uint8_t* source = &source_y_[static_cast<size_t>(y) * kWidth];
      for (int x = 0; x < kWidth; ++x) {
        const int d = decoded[x] - source[x];
        squared_error_ += d * d;
      }
    }
    pixels_ += static_cast<int64_t>(kWidth) * kHeight;
  }
  // Peak signal-to-noise ratio of the luma over every frame so far, in dB.
  double Psnr() const {
    if (pixels_ == 0) return 0;
    if (squared_error_ == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * pixels_ / squared_error_);
  }

 private:
  vpx_codec_ctx_t codec_;
  bool ok_ = false;
  std::vector<uint8_t> source_y_, u_, v_;
  double squared_error_ = 0;
  int64_t pixels_ = 0;
};

// One frame per iteration: the desktop moves and is captured and diffed outside the timing;
// only Encode is timed, on the wall clock. cpu_ms_per_frame is the process's CPU (every
// thread, libvpx's workers included) during Encode. Frames are stamped 50 ms apart, as the
// recorder would capture them at 20 frames a second. The first, full-screen frame is
// encoded before timing starts. For VP8, psnr_db is the luma PSNR of the decoded stream.
void EncodeBenchmark(benchmark::State& state, Codec codec, SyntheticWorkload workload,
                     EncoderVp8::Options vp8_options) {
  std::unique_ptr<Encoder> encoder;
  if (codec == kVp8) {
    encoder = std::make_unique<EncoderVp8>(vp8_options);
  } else {
    encoder = EncoderRowBased::CreateZlibEncoder();
  }
  SyntheticDesktop desktop(workload, kWidth, kHeight);
  DesktopCapture capture(&desktop);
  Vp8Quality quality;
  int64_t bytes = 0;
  int64_t frames = 0;
  double cpu_ms = 0;
  const uint8_t* source = nullptr;
  const base::TimeTicks start = base::TimeTicks::Now();
  auto stamp = [&](CaptureData* data) {
    data->set_capture_start_time(start + base::TimeDelta::FromMilliseconds(50 * frames));
  };
  auto sink = [&](std::unique_ptr<VideoPacket> p) {
    bytes += p->data().size();
    if (codec == kVp8 && !p->data().empty()) quality.Add(p->data(), source);
  };
  scoped_refptr<CaptureData> first = capture.Capture();
  stamp(first.get());
  source = first->data_planes().data[0];
  encoder->Encode(first, false, sink);
  bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop.Step();
    ++frames;
    scoped_refptr<CaptureData> data = capture.Capture();
    stamp(data.get());
    source = data->data_planes().data[0];
    const double cpu_before = ProcessCpuMs();
    state.ResumeTiming();
    if (!data->dirty_region().is_empty()) encoder->Encode(data, false, sink);
    state.PauseTiming();
    cpu_ms += ProcessCpuMs() - cpu_before;
    state.ResumeTiming();
  }
  state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / frames : 0;
  state.counters["cpu_ms_per_frame"] = frames ? cpu_ms / frames : 0;
  if (codec == kVp8) state.counters["psnr_db"] = quality.Psnr();
}

}  // namespace
}  // namespace duvazedi

// Every encoder case encodes the same frames (ZV_BENCH_VIDEO_FRAMES, default 150), so that
// their sizes and quality compare.
int main(int argc, char** argv) {
  using duvazedi::EncodeBenchmark;
  using duvazedi::EncoderVp8;
  using duvazedi::SyntheticWorkload;
  const int frames = duvazedi::CountFromEnvironment("ZV_BENCH_VIDEO_FRAMES", 150);
  // One thread and capture time stamps, as the host uses; then two threads, and the fixed
  // 50-in-1/20 s step, for comparison.
  const struct {
    const char* name;
    EncoderVp8::Options options;
  } kVp8Settings[] = {{"", {}},
                      {"_2threads", {2, true}},
                      {"_fixed_step", {1, false}},
                      {"_2threads_fixed_step", {2, false}}};
  const struct {
    const char* name;
    SyntheticWorkload workload;
  } kWorkloads[] = {{"typing", SyntheticWorkload::kTyping},
                    {"scrolling", SyntheticWorkload::kScrolling},
                    {"video", SyntheticWorkload::kVideo}};
  for (const auto& w : kWorkloads) {
    for (const auto& v : kVp8Settings) {
      benchmark::RegisterBenchmark((std::string("EncodeBenchmark/Vp8_") + w.name + v.name).c_str(),
                                   EncodeBenchmark, duvazedi::kVp8, w.workload, v.options)
          ->Iterations(frames)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const auto& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("EncodeBenchmark/Zlib_") + w.name).c_str(),
                                 EncodeBenchmark, duvazedi::kZlib, w.workload,
                                 EncoderVp8::Options())
        ->Iterations(frames)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return duvazedi::RunBenchmarks(argc, argv);
}
