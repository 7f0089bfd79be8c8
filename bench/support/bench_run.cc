/*
 * One process-wide flag, raised by a failed set-up, outlives the benchmark that raised it and
 * decides the exit code after the run.
 */
#include "bench/support/bench_run.h"

#include <atomic>
#include <cstdlib>

namespace duvazedi {

namespace {
std::atomic<bool> g_setup_failed{false};
}  // namespace

void FailSetup(benchmark::State& state, const std::string& why) {
  g_setup_failed = true;
  state.SkipWithError(why.c_str());
}

int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  // atoi gives 0 for text without a leading number, so unset, "abc", "0" and "-5" fall back, while
  // "20x" counts as 20.
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : fallback;
}

int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_setup_failed ? 1 : 0;
}

}  // namespace duvazedi
