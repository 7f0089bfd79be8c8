// Decides how long to wait before the next capture, from the measured capture and encode
// times and the number of processors: the video pipeline gets about half of the machine.
#ifndef DUVAZEDI_HOST_CAPTURE_CAPTURE_SCHEDULER_H_
#define DUVAZEDI_HOST_CAPTURE_CAPTURE_SCHEDULER_H_

#include "base/time.h"
#include "duvazedi/base/running_average.h"

namespace duvazedi {

// Times are recorded from the capture and encode threads and read on the capture thread;
// the averages lock themselves.
class CaptureScheduler {
 public:
  // Uses the number of processors of this machine.
  CaptureScheduler();
  // For tests: pretends the machine has |num_of_processors| (must not be 0).
  explicit CaptureScheduler(int num_of_processors);
  CaptureScheduler(const CaptureScheduler&) = delete;
  CaptureScheduler& operator=(const CaptureScheduler&) = delete;
  ~CaptureScheduler();

  // Up to |fps| captures a second (1 to 60) instead of the default 20, for a client that
  // asked for it; 0 keeps the default. The share of the machine stays the same.
  void SetMaxFramesPerSecond(int fps);

  // (average capture time + average encode time) / (0.5 x processors), never below the
  // minimum interval: 50 ms by default, 1 / fps when set.
  base::TimeDelta NextCaptureDelay();

  void RecordCaptureTime(base::TimeDelta capture_time);
  void RecordEncodeTime(base::TimeDelta encode_time);

 private:
  const int num_of_processors_;
  base::TimeDelta minimum_delay_;
  RunningAverage capture_time_;
  RunningAverage encode_time_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CAPTURE_SCHEDULER_H_
