// The picture's recent rates for the status line: frames and kilobits a second over the
// last few seconds. Read at any time, not only when a packet arrives, so that a stream
// that stopped shows its rate falling to 0 instead of the last one it had.
#ifndef TOOLS_CLIENT_RATE_WINDOW_H_
#define TOOLS_CLIENT_RATE_WINDOW_H_

#include <cstdint>
#include <deque>

#include "base/time.h"

namespace duvazedi {

class RateWindow {
 public:
  explicit RateWindow(base::TimeDelta window) : window_(window) {}

  // A packet of |bytes| arrived at |now|; |frame| when it completed a picture.
  void Add(base::TimeTicks now, int64_t bytes, bool frame);

  // Over the window that ends at |now|.
  double FramesPerSecond(base::TimeTicks now) const;
  double KilobitsPerSecond(base::TimeTicks now) const;

 private:
  struct Sample {
    base::TimeTicks when;
    int64_t bytes;
    bool frame;
  };
  // Whether |sample| still counts at |now|.
  bool InWindow(const Sample& sample, base::TimeTicks now) const {
    return now - sample.when <= window_;
  }

  const base::TimeDelta window_;
  // Oldest first; what fell out of the window goes when the next packet comes.
  std::deque<Sample> samples_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_RATE_WINDOW_H_
