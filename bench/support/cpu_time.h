// CPU time for benchmarks: this process over all its threads, and another process (an X
// server) read from /proc.
#ifndef BENCH_SUPPORT_CPU_TIME_H_
#define BENCH_SUPPORT_CPU_TIME_H_

#include <sys/types.h>

namespace duvazedi {

// User plus system time of this process, every thread included, in seconds.
double SelfCpuSeconds();

// User plus system time of process |pid| in seconds; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_CPU_TIME_H_
