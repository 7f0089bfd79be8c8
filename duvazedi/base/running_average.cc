/*
 * Keeps a window of samples together with their sum, so averaging never has to walk the samples.
 */
#include "duvazedi/base/running_average.h"

#include "base/logging.h"

namespace duvazedi {

RunningAverage::RunningAverage(int window_size) : window_size_(window_size) { CHECK(window_size_); }

void RunningAverage::Record(int64_t value) {
  base::AutoLock lock(lock_);
  data_points_.push_back(value);
  sum_ += value;
  // With a window of 3, the samples 10, 20, 30, 40 leave 100 - 10 = 90, an average of 30.
  if (data_points_.size() > static_cast<size_t>(window_size_)) {
    sum_ -= data_points_.front();
    data_points_.pop_front();
  }
}

double RunningAverage::Average() {
  base::AutoLock lock(lock_);
  if (data_points_.empty()) return 0;
  return static_cast<double>(sum_) / static_cast<double>(data_points_.size());
}

}  // namespace duvazedi
