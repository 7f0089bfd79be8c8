#include "tools/client/rate_window.h"

namespace duvazedi {

void RateWindow::Add(base::TimeTicks now, int64_t bytes, bool frame) {
  samples_.push_back({now, bytes, frame});
  while (!samples_.empty() && !InWindow(samples_.front(), now)) samples_.pop_front();
}

double RateWindow::FramesPerSecond(base::TimeTicks now) const {
  int frames = 0;
  for (const Sample& sample : samples_) frames += InWindow(sample, now) && sample.frame;
  return frames / window_.InSecondsF();
}

double RateWindow::KilobitsPerSecond(base::TimeTicks now) const {
  int64_t bytes = 0;
  for (const Sample& sample : samples_) {
    if (InWindow(sample, now)) bytes += sample.bytes;
  }
  return bytes * 8 / 1000.0 / window_.InSecondsF();
}

}  // namespace duvazedi
