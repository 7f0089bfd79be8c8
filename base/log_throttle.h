// Keeps a warning that a peer can provoke at will from filling the log: the first few
// occurrences are logged, later ones only counted, except the 10th, 100th, 1000th ...,
// which are logged with the count. n occurrences cost about burst + log10(n) lines.
//
//   if (bad_frames_.Allow()) LOG(WARNING) << "Bad frame." << bad_frames_.Suffix();
//
// Not thread-safe; one per object that logs.
#ifndef BASE_LOG_THROTTLE_H_
#define BASE_LOG_THROTTLE_H_

#include <cstdint>
#include <string>

namespace base {

class LogThrottle {
 public:
  explicit LogThrottle(int64_t burst = 5);

  // Counts one occurrence; true when this one is to be logged.
  bool Allow();
  // " (N times so far)" once past the burst, else empty: for the end of the logged line.
  std::string Suffix() const;
  int64_t count() const { return count_; }

 private:
  const int64_t burst_;
  int64_t count_ = 0;
  int64_t next_logged_;  // the next power of ten past the burst
};

}  // namespace base

#endif  // BASE_LOG_THROTTLE_H_
