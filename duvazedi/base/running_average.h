// Average of the last few samples of a measurement, shared between threads: the screen
// recorder records capture times on the capture thread and encode times on the encode
// thread, and reads both averages on the capture thread.
#ifndef DUVAZEDI_BASE_RUNNING_AVERAGE_H_
#define DUVAZEDI_BASE_RUNNING_AVERAGE_H_

#include <cstdint>
#include <deque>

#include "base/lock.h"

namespace duvazedi {

class RunningAverage {
 public:
  // |window_size| samples are kept; 0 is a programming error.
  explicit RunningAverage(int window_size);
  RunningAverage(const RunningAverage&) = delete;
  RunningAverage& operator=(const RunningAverage&) = delete;

  // Any thread.
  void Record(int64_t value);
  // 0 before the first sample. Any thread.
  double Average();

 private:
  const int window_size_;
  base::Lock lock_;
  std::deque<int64_t> data_points_;
  int64_t sum_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_RUNNING_AVERAGE_H_
