// A Capturer for unit tests: frames of a size the test chooses whose dirty region is a
// fixed square or nothing, with counts of what was asked of it.
#ifndef DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CAPTURER_H_
#define DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CAPTURER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/callback.h"
#include "base/lock.h"
#include "base/message_loop.h"
#include "duvazedi/host/capture/capturer.h"

namespace duvazedi {

// Captures on whatever thread calls it; the counts are atomic so that a threaded test
// may read them from its own thread. Set the size and the capture hook before captures
// start.
class FakeCapturer : public Capturer {
 public:
  explicit FakeCapturer(const ScreenSize& size = ScreenSize(64, 64));
  ~FakeCapturer() override;

  // Frames from now on have this size; size_most_recent reports it at once.
  void set_size(const ScreenSize& size);
  // Dirty frames carry the top-left 32 x 32 square (clipped); clean ones nothing.
  void set_dirty(bool dirty) { dirty_ = dirty; }
  // Runs inside each capture, before the frame is handed over.
  void set_on_capture(base::Closure on_capture) { on_capture_ = on_capture; }
  // Makes the capturer watch changes: WatchChanges succeeds and, after a capture until
  // ReportChange is called, TimeUntilCaptureNeeded answers what remains of |until_needed|
  // since that capture (its full-screen check interval).
  void set_watches_changes(base::TimeDelta until_needed) {
    watches_changes_ = true;
    until_needed_ = until_needed;
  }
  // A change, reported as a watching capturer would (through the WatchChanges callback).
  void ReportChange();
  bool has_change_callback() const;
  int captures() const { return captures_; }
  int full_screen_invalidations() const { return full_screen_invalidations_; }
  bool captured_on(base::MessageLoop* loop) const { return loop == capture_loop_; }

  // Capturer:
  void OnScreenConfigurationChanged() override {}
  media::VideoFrame::Format pixel_format() const override { return media::VideoFrame::RGB32; }
  void ClearInvalidRegion() override {}
  void InvalidateRegion(const ScreenRegion&) override {}
  void InvalidateScreen(const ScreenSize&) override {}
  // Counts as a change when watching, as with the real capturer.
  void InvalidateFullScreen() override;
  void CaptureInvalidRegion(const CaptureCompletedCallback& callback) override;
  ScreenSize size_most_recent() const override;
  bool WatchChanges(const base::Closure& on_change) override;
  base::TimeDelta TimeUntilCaptureNeeded() override;

 private:
  std::atomic<int32_t> width_;
  std::atomic<int32_t> height_;
  std::vector<uint8_t> pixels_;
  std::atomic<bool> dirty_{true};
  std::atomic<int> captures_{0};
  std::atomic<int> full_screen_invalidations_{0};
  std::atomic<base::MessageLoop*> capture_loop_{nullptr};
  base::Closure on_capture_;
  bool watches_changes_ = false;
  base::TimeDelta until_needed_;
  base::TimeTicks last_capture_;
  std::atomic<bool> change_pending_{true};  // nothing captured yet
  mutable base::Lock on_change_lock_;
  base::Closure on_change_;  // guarded by on_change_lock_
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CAPTURER_H_
