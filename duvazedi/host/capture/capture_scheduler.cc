/*
 * Turns recent capture and encode times into a wait that limits the pipeline's load. The two
 * Record methods feed separate averages in whole milliseconds, and NextCaptureDelay combines them,
 * then applies the floor that SetMaxFramesPerSecond last stored.
 */
#include "duvazedi/host/capture/capture_scheduler.h"

#include <thread>

#include "base/logging.h"

namespace duvazedi {

namespace {

// Samples in each running average.
constexpr int kStatisticsWindow = 3;
// Share of the machine the pipeline may use.
constexpr double kRecordingCpuConsumption = 0.5;
// At most 20 captures a second.
constexpr int64_t kMinimumRecordingDelayMs = 50;

int NumberOfProcessors() {
  // hardware_concurrency may return 0 when the count is unknown; 1 keeps the divisor in
  // NextCaptureDelay above zero.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

CaptureScheduler::CaptureScheduler() : CaptureScheduler(NumberOfProcessors()) {}

CaptureScheduler::CaptureScheduler(int num_of_processors)
    : num_of_processors_(num_of_processors),
      capture_time_(kStatisticsWindow),
      encode_time_(kStatisticsWindow) {
  DCHECK(num_of_processors_);
  SetMaxFramesPerSecond(0);
}

void CaptureScheduler::SetMaxFramesPerSecond(int fps) {
  // Rounds the interval up so the rate stays within |fps|: 60 gives 1000059 / 60 = 16667
  // microseconds.
  minimum_delay_ = fps > 0 ? base::TimeDelta::FromMicroseconds((1000000 + fps - 1) / fps)
                           : base::TimeDelta::FromMilliseconds(kMinimumRecordingDelayMs);
}

CaptureScheduler::~CaptureScheduler() = default;

base::TimeDelta CaptureScheduler::NextCaptureDelay() {
  // With averages of 30 and 50 ms on 4 processors this is 80 / 2 = 40 ms, which the default floor
  // raises to 50.
  double delay = (capture_time_.Average() + encode_time_.Average()) /
                 (kRecordingCpuConsumption * num_of_processors_);
  const base::TimeDelta paced = base::TimeDelta::FromMilliseconds(static_cast<int64_t>(delay));
  return paced < minimum_delay_ ? minimum_delay_ : paced;
}

void CaptureScheduler::RecordCaptureTime(base::TimeDelta capture_time) {
  capture_time_.Record(capture_time.InMilliseconds());
}

void CaptureScheduler::RecordEncodeTime(base::TimeDelta encode_time) {
  encode_time_.Record(encode_time.InMilliseconds());
}

}  // namespace duvazedi
