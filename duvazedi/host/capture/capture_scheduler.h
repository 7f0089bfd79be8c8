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

  // (average capture time + average encode time) / (0.5 x processors), never below 50 ms.
  base::TimeDelta NextCaptureDelay();

  void RecordCaptureTime(base::TimeDelta capture_time);
  void RecordEncodeTime(base::TimeDelta encode_time);

 private:
  const int num_of_processors_;
  RunningAverage capture_time_;
  RunningAverage encode_time_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CAPTURE_SCHEDULER_H_
