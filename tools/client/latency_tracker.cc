/*
 * Turns send times and echoed sequence numbers into latency samples. Sent events queue in rising
 * order, so an echo can drop older entries from the front and then match the front or nothing.
 */
#include "tools/client/latency_tracker.h"

#include <algorithm>
#include <cmath>

namespace duvazedi {

void LatencyTracker::OnEventSent(int64_t sequence_number, base::TimeTicks when) {
  if (!pending_.empty() && sequence_number <= pending_.back().first) return;  // not newer
  pending_.emplace_back(sequence_number, when);
  if (pending_.size() > kMaxPending) pending_.pop_front();
}

void LatencyTracker::OnPacketDecoded(int64_t echoed, base::TimeTicks when) {
  while (!pending_.empty() && pending_.front().first < echoed) pending_.pop_front();
  if (pending_.empty() || pending_.front().first != echoed) return;
  samples_ms_.push_back((when - pending_.front().second).InMillisecondsF());
  pending_.pop_front();
}

double LatencyTracker::Quantile(double fraction) const {
  if (samples_ms_.empty()) return 0;
  std::vector<double> sorted = samples_ms_;
  std::sort(sorted.begin(), sorted.end());
  // With 20 samples, 0.95 gives rank 19; fraction 0 gives rank 0, which the clamp lifts to 1.
  const size_t rank = static_cast<size_t>(std::ceil(fraction * sorted.size()));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace duvazedi
