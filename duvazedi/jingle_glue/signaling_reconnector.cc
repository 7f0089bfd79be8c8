/*
 * Plans one Connect at a time on a timer, with a delay that doubles per planned attempt. Firing
 * the timer does not plan the next one: the owner has to call ScheduleReconnect again after each
 * loss.
 */
#include "duvazedi/jingle_glue/signaling_reconnector.h"

#include <algorithm>

#include "base/logging.h"
#include "base/rand_util.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace duvazedi {

SignalingReconnector::SignalingReconnector(SignalStrategy* strategy, Options options)
    : strategy_(strategy), options_(options) {}

SignalingReconnector::SignalingReconnector(SignalStrategy* strategy)
    : SignalingReconnector(strategy, Options()) {}

SignalingReconnector::~SignalingReconnector() = default;

base::TimeDelta SignalingReconnector::ScheduleReconnect() {
  // Returning early also keeps attempts_ from growing on repeated requests.
  if (timer_.IsRunning()) return planned_delay_;
  // first * 2^attempts, capped; the shift is bounded so it cannot overflow.
  const int64_t first_ms = options_.first_delay.InMilliseconds();
  const int64_t max_ms = options_.max_delay.InMilliseconds();
  // With the defaults, attempts_ 3 gives 8000 ms, and 5 gives 32000, cut to 30000 below.
  int64_t delay_ms = first_ms << std::min(attempts_, 20);
  delay_ms = std::min(delay_ms, max_ms);
  // Up to a fifth less, never more than the cap.
  delay_ms -= base::RandInt(0, static_cast<int>(delay_ms / 5));
  planned_delay_ = base::TimeDelta::FromMilliseconds(std::max<int64_t>(delay_ms, 0));
  ++attempts_;
  timer_.Start(planned_delay_, [this] { Reconnect(); });
  return planned_delay_;
}

void SignalingReconnector::Reset() {
  attempts_ = 0;
  timer_.Stop();
}

// Keeps attempts_, so a later ScheduleReconnect carries on with the longer delays.
void SignalingReconnector::Cancel() { timer_.Stop(); }

void SignalingReconnector::Reconnect() {
  LOG(INFO) << "Connecting the signalling again (attempt " << attempts_ << ")";
  strategy_->Connect();
}

}  // namespace duvazedi
