/*
 * Hands tests zero-filled frames and counts the captures and full-screen invalidations asked of
 * it. Change tracking rests on one pending flag: a reported change sets it, a capture clears it,
 * and TimeUntilCaptureNeeded answers zero while it is set.
 */
#include "duvazedi/host/capture/testing/fake_capturer.h"

#include <algorithm>

namespace duvazedi {

FakeCapturer::FakeCapturer(const ScreenSize& size) { set_size(size); }

FakeCapturer::~FakeCapturer() = default;

void FakeCapturer::set_size(const ScreenSize& size) {
  width_ = size.width();
  height_ = size.height();
  // Negative sides count as 0; 64 x 64 needs 16384 bytes.
  pixels_.assign(static_cast<size_t>(std::max(0, size.width())) * std::max(0, size.height()) * 4,
                 0);
}

ScreenSize FakeCapturer::size_most_recent() const { return ScreenSize(width_, height_); }

bool FakeCapturer::WatchChanges(const base::Closure& on_change) {
  if (!watches_changes_) return false;
  base::AutoLock lock(on_change_lock_);
  on_change_ = on_change;
  return true;
}

base::TimeDelta FakeCapturer::TimeUntilCaptureNeeded() {
  if (!watches_changes_ || change_pending_) return base::TimeDelta();
  const base::TimeDelta since = base::TimeTicks::Now() - last_capture_;
  // With 10 seconds set and 4 gone since the last capture, the answer is 6.
  return since >= until_needed_ ? base::TimeDelta() : until_needed_ - since;
}

void FakeCapturer::InvalidateFullScreen() {
  ++full_screen_invalidations_;
  if (watches_changes_) ReportChange();
}

void FakeCapturer::ReportChange() {
  change_pending_ = true;
  base::Closure on_change;
  {
    base::AutoLock lock(on_change_lock_);
    // Copied under the lock but run outside it, so the callback may itself call WatchChanges
    // without deadlock.
    on_change = on_change_;
  }
  if (!on_change.is_null()) on_change.Run();
}

bool FakeCapturer::has_change_callback() const {
  base::AutoLock lock(on_change_lock_);
  return !on_change_.is_null();
}

void FakeCapturer::CaptureInvalidRegion(const CaptureCompletedCallback& callback) {
  capture_loop_ = base::MessageLoop::current();
  ++captures_;
  // Cleared before the hook and the callback run, so a change reported from either stays pending
  // for the next capture.
  change_pending_ = false;
  last_capture_ = base::TimeTicks::Now();
  const ScreenSize size = size_most_recent();
  DataPlanes planes;
  // Points into pixels_, which set_size refills and may move.
  planes.data[0] = pixels_.data();
  planes.strides[0] = size.width() * 4;
  auto data = base::MakeRefCounted<CaptureData>(planes, size, media::VideoFrame::RGB32);
  if (dirty_) {
    data->mutable_dirty_region().Union(
        ScreenRect::MakeXYWH(0, 0, std::min(32, size.width()), std::min(32, size.height())));
  }
  if (!on_capture_.is_null()) on_capture_.Run();
  callback.Run(data);
}

}  // namespace duvazedi
