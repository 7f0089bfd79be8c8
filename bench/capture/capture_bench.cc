// Change detection on a 1920 x 1080 frame, next to memcmp of the same two buffers: the
// differ should cost about one pass over both.
#include <cstring>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/host/capture/differ.h"
#include "duvazedi/host/capture/differ_block.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4;

struct Frames {
  std::vector<uint8_t> prev;
  std::vector<uint8_t> curr;
};

// |changed| 0: identical frames; 1: one block changed (its last pixel, so the block is read
// whole); 2: every block changed in its last row.
Frames MakeFrames(int changed) {
  Frames frames;
  frames.prev.resize(static_cast<size_t>(kStride) * kHeight);
  std::mt19937 rng(5);
  for (auto& b : frames.prev) b = static_cast<uint8_t>(rng());
  frames.curr = frames.prev;
  if (changed == 1) frames.curr[(500 + 31) * kStride + (700 + 31) * 4] ^= 1;
  if (changed == 2) {
    for (int y = 31; y < kHeight; y += 32) {
      for (int x = 0; x < kWidth; x += 32) frames.curr[y * kStride + x * 4] ^= 1;
    }
  }
  return frames;
}

void BM_Differ(benchmark::State& state) {
  Frames frames = MakeFrames(static_cast<int>(state.range(0)));
  Differ differ(kWidth, kHeight, 4, kStride);
  ScreenRegion region;
  for (auto _ : state) {
    differ.CalculateDirtyRegion(frames.prev.data(), frames.curr.data(), &region);
    benchmark::DoNotOptimize(region);
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(frames.prev.size()));
  state.SetLabel(BlockDifferenceUsesSse2() ? "sse2" : "plain");
}
BENCHMARK(BM_Differ)->ArgName("changed")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The floor: one comparison of the two whole buffers (identical, so memcmp reads all).
void BM_Memcmp(benchmark::State& state) {
  Frames frames = MakeFrames(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::memcmp(frames.prev.data(), frames.curr.data(), frames.prev.size()));
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(frames.prev.size()));
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMicrosecond);

// Both strip routines over identical frames (nothing to stop early for).
template <void (*F)(const uint8_t*, const uint8_t*, int, int, int, uint8_t*)>
void BM_StripRoutine(benchmark::State& state) {
  Frames frames = MakeFrames(0);
  std::vector<uint8_t> marks(kWidth / 32);
  for (auto _ : state) {
    for (int y = 0; y + 32 <= kHeight; y += 32) {
      F(&frames.prev[y * kStride], &frames.curr[y * kStride], kStride, kWidth / 32, 32,
        marks.data());
    }
    benchmark::DoNotOptimize(marks.data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(frames.prev.size()));
}
BENCHMARK(BM_StripRoutine<BlockStripDifference_C>)
    ->Name("BM_BlockStripDifference_C")
    ->Unit(benchmark::kMicrosecond);
#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
BENCHMARK(BM_StripRoutine<BlockStripDifference_SSE2>)
    ->Name("BM_BlockStripDifference_SSE2")
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace duvazedi

BENCHMARK_MAIN();
