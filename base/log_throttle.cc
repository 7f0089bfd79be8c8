/*
 * Allow() compares count_ with next_logged_, which the constructor raises past burst_ and each
 * later logged occurrence multiplies by ten: burst 10 starts at 100.
 */
#include "base/log_throttle.h"

namespace base {

LogThrottle::LogThrottle(int64_t burst) : burst_(burst), next_logged_(10) {
  while (next_logged_ <= burst_) next_logged_ *= 10;
}

bool LogThrottle::Allow() {
  ++count_;
  if (count_ <= burst_) return true;
  if (count_ < next_logged_) return false;
  next_logged_ *= 10;
  return true;
}

std::string LogThrottle::Suffix() const {
  if (count_ <= burst_) return std::string();
  return " (" + std::to_string(count_) + " times so far)";
}

}  // namespace base
