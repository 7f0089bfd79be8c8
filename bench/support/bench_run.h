// Running the benchmarks that need a display or a session: a set-up that fails says why
// and makes the run exit 1, so that a suite running them does not pass quietly; run
// lengths may come from the environment (the suite's smoke runs keep them short).
#ifndef BENCH_SUPPORT_BENCH_RUN_H_
#define BENCH_SUPPORT_BENCH_RUN_H_

#include <string>

#include "benchmark/benchmark.h"

namespace duvazedi {

void FailSetup(benchmark::State& state, const std::string& why);

// The positive number in environment variable |name|, or |fallback|.
int CountFromEnvironment(const char* name, int fallback);

// Runs the benchmarks registered so far; 1 when one failed its set-up or the arguments are
// not understood, else 0.
int RunBenchmarks(int argc, char** argv);

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_BENCH_RUN_H_
