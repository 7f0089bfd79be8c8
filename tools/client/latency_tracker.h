// End-to-end latency as the helper feels it: each input event is sent with a sequence
// number; the host puts the number of the latest event it had received when it captured
// a frame into that frame's packets (client_sequence_number). The time from sending event
// N to decoding the first packet that carries N is, when the event changed the screen, the
// time from input to the change being on the helper's screen.
#ifndef TOOLS_CLIENT_LATENCY_TRACKER_H_
#define TOOLS_CLIENT_LATENCY_TRACKER_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "base/time.h"

namespace duvazedi {

class LatencyTracker {
 public:
  // Events whose number the host has not echoed yet are kept up to this many; older ones
  // are forgotten (a host that never echoes costs bounded memory).
  static constexpr size_t kMaxPending = 4096;

  void OnEventSent(int64_t sequence_number, base::TimeTicks when);
  // A packet carrying |echoed| was decoded at |when|. One sample per echoed number, on its
  // first packet; events the host had taken in before capturing but that it did not echo
  // themselves (a later one was newer) give none.
  void OnPacketDecoded(int64_t echoed, base::TimeTicks when);

  const std::vector<double>& samples_ms() const { return samples_ms_; }
  // The |fraction| quantile (0.5, 0.95) of the samples by the nearest-rank method; 0
  // without samples.
  double Quantile(double fraction) const;

 private:
  std::deque<std::pair<int64_t, base::TimeTicks>> pending_;
  std::vector<double> samples_ms_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_LATENCY_TRACKER_H_
