// Cross-thread task posting: post-to-run latency and throughput, for both pumps.
//
//   zv_bench_base --benchmark_filter=Latency
//
// Latency reports the median (and 99th percentile) microseconds from PostTask on the
// producer thread to the start of the task on the loop thread, with the loop asleep
// before every post. Throughput posts a batch from one producer and counts tasks/s until
// the last one has run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "base/thread.h"
#include "base/waitable_event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts |thread| with the pump the benchmark's argument names (1: GLib); false, with the
// run marked failed, when it does not start.
bool StartLoopThread(benchmark::State& state, base::Thread* thread) {
  base::Thread::Options options;
  options.message_loop_type =
      state.range(0) ? base::MessageLoop::TYPE_GLIB : base::MessageLoop::TYPE_DEFAULT;
  if (thread->StartWithOptions(options)) return true;
  state.SkipWithError("thread did not start");
  return false;
}

void BM_PostToRunLatency(benchmark::State& state) {
  base::Thread thread("bench_loop");
  if (!StartLoopThread(state, &thread)) return;
  scoped_refptr<base::MessageLoopProxy> proxy = thread.message_loop_proxy();
  base::WaitableEvent ran(false, false);
  std::vector<double> samples;
  samples.reserve(1 << 16);
  Clock::time_point started;
  for (auto _ : state) {
    Clock::time_point posted = Clock::now();
    proxy->PostTask("bench::Latency", base::Closure([&started, &ran] {
                      started = Clock::now();
                      ran.Signal();
                    }));
    ran.Wait();
    samples.push_back(std::chrono::duration<double, std::micro>(started - posted).count());
  }
  thread.Stop();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_PostToRunLatency)->ArgName("glib")->Arg(0)->Arg(1)->UseRealTime();

void BM_PostThroughput(benchmark::State& state) {
  constexpr int kBatch = 100000;
  base::Thread thread("bench_loop");
  if (!StartLoopThread(state, &thread)) return;
  scoped_refptr<base::MessageLoopProxy> proxy = thread.message_loop_proxy();
  base::WaitableEvent done(false, false);
  int64_t counter = 0;  // Loop thread only.
  for (auto _ : state) {
    for (int i = 0; i < kBatch - 1; ++i) {
      proxy->PostTask("bench::Throughput", base::Closure([&counter] { ++counter; }));
    }
    proxy->PostTask("bench::Throughput", base::Closure([&counter, &done] {
                      ++counter;
                      done.Signal();
                    }));
    done.Wait();
  }
  thread.Stop();
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostThroughput)
    ->ArgName("glib")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
